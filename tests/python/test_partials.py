"""Partial results of windows of numpy arrays, and their merge: any tiling
gives the figures of the whole grid bit for bit; tilings that do not make
up the grid are refused, naming the windows."""

import json

import pytest

import orvantis_gauge


def tiles(row_cuts, column_cuts):
    return [(r0, c0, r1 - r0, c1 - c0) for r0, r1 in zip(row_cuts, row_cuts[1:])
            for c0, c1 in zip(column_cuts, column_cuts[1:])]


@pytest.mark.parametrize("windows", [
    [None],
    tiles([0, 200, 400], [0, 382]),
    tiles([0, 1, 210, 296, 297, 400], [0, 1, 171, 380, 382]),
    [(0, 0, 300, 100), (0, 100, 150, 282), (150, 100, 250, 282), (300, 0, 100, 100)],
], ids=["whole", "halves", "uneven", "not a grid"])
def test_any_tiling_merges_into_the_whole(zoned_site, windows):
    dem, zones, _, _ = zoned_site
    whole = orvantis_gauge.measure(dem, zones, 75, zones=True)
    partials = [orvantis_gauge.partial(dem, zones, 75, window, zones=True) for window in windows]
    assert orvantis_gauge.merge(partials) == whole
    assert orvantis_gauge.merge(reversed(partials)) == whole


def test_partial_form_round_trips(zoned_site):
    dem, zones, _, _ = zoned_site
    text = orvantis_gauge.partial(dem, zones, 75, (10, 20, 300, 200), zones=True)
    document = json.loads(text)
    assert (document["format"], document["version"]) == ("orvantis_gauge partial", 1)
    assert document["windows"] == [[10, 20, 300, 200]]
    assert document["grid"]["lines"] == 400 and document["grid"]["zones"] is True
    assert [zone["zone"] for zone in document["results"]] == [1, 2, 3, 4, 7]
    assert orvantis_gauge._combine([text]) == text


@pytest.mark.parametrize("partials, message", [
    (lambda p: [p((0, 0, 200, 382)), p((150, 0, 250, 382))],
     r"the window rows 0 to 199, columns 0 to 381 of partials\[0\] and the window rows 150 to 399"),
    (lambda p: [p((0, 0, 200, 382)), p((200, 0, 200, 300))], "no window holds rows 200 to 399, columns 300 to 381"),
    (lambda p: [p((0, 0, 200, 382)), p((200, 0, 200, 382), pixel_size=50)], "different grids"),
    (lambda p: [p((0, 0, 200, 382)), "{}"], r"partials\[1\] cannot be merged: it is not a partial"),
    (lambda p: [p((390, 0, 20, 382))], r"window \(390, 0, 20, 382\) .* is not inside the grid of 400 x 382"),
    (lambda p: [p((0, 0, 0, 382))], "is not inside the grid"),
    (lambda p: [p((0, 0, 10))], "window must be"),
])
def test_refusals_name_the_windows(zoned_site, partials, message):
    dem, zones, _, _ = zoned_site

    def partial(window, pixel_size=75):
        return orvantis_gauge.partial(dem, zones, pixel_size, window, zones=True)

    with pytest.raises(orvantis_gauge.Error, match=message):
        orvantis_gauge.merge(partials(partial))
