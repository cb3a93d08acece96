// The results as text, JSON and CSV, and the report: the texts and the
// printed digits of the dialogue's results block and report.
#include "outputs.h"

#include "number_text.h"
#include "platform.h"
#include "results_text.h"
#include "shared_work.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace cli {

namespace {

// Whole numbers of this size and below are exact as doubles and as integers.
constexpr double largest_exact_whole = 9007199254740992.0; // 2^53

// False for NaN, which equals nothing, and for infinities, which exceed the limit, so a true
// answer makes the cast to long long well defined.
bool is_exact_whole(double value)
{
    return std::trunc(value) == value && std::fabs(value) <= largest_exact_whole;
}

std::string report_block(const RunResults& run, const AreaFigures& f)
{
    return report_header(run.dem_path) + report_results(run.mask_path, run.lines, run.columns, f);
}

// Appends `value` as nlohmann-json's dump with an indent of 2 writes it,
// but every double in its shortest round-trip form, as in the CSV (the
// library's own form reads back the same but is sometimes a digit longer).
void append_json(const nlohmann::ordered_json& value, int depth, std::string& out)
{
    // At depth 1 members are indented by 4 spaces and the closing brace by 2.
    const std::string inner(static_cast<std::size_t>(2 * (depth + 1)), ' ');
    const std::string outer(static_cast<std::size_t>(2 * depth), ' ');
    // Empty objects and arrays skip both container branches and reach dump(), which writes {} or
    // [] on one line.
    if (value.is_object() && !value.empty()) {
        out += "{\n";
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            // Dumping the key as a JSON string adds its quotes and escapes.
            out += (first ? "" : ",\n") + inner + nlohmann::ordered_json(key).dump() + ": ";
            append_json(member, depth + 1, out);
            first = false;
        }
        out += "\n" + outer + "}";
    } else if (value.is_array() && !value.empty()) {
        out += "[\n";
        for (std::size_t k = 0; k < value.size(); ++k) {
            out += (k > 0 ? ",\n" : "") + inner;
            append_json(value[k], depth + 1, out);
        }
        out += "\n" + outer + "]";
    } else if (value.is_number_float() && std::isfinite(value.get<double>())) {
        // Only finite doubles come here; NaN and infinities have no JSON number and dump() writes
        // them as null.
        out += number_text(value.get<double>());
    } else {
        // A path that is not UTF-8 keeps its valid characters; the others become U+FFFD.
        out += value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }
}

// Appends a whole number as std::to_string writes it.
void append_whole(std::string& text, long long value)
{
    char digits[24];
    text.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// Appends a zone's value straight from its digits when it is a whole
// number, as the many zones of a raster mask all are; false for any other.
bool append_whole_zone(std::string& text, const ZoneValue& zone)
{
    if (zone.is_integer())
        append_whole(text, zone.as_integer());
    else if (zone.is_number() && is_exact_whole(zone.as_number()))
        append_whole(text, static_cast<long long>(zone.as_number()));
    else
        return false;
    return true;
}

// A zone's entry of the JSON results, written as append_json writes the
// object at the depth of the zones, straight from its numbers: a million
// entries made as JSON objects and dumped took seconds of every thread,
// most of it in the allocations they share. The members' names are plain
// ASCII; a label goes through the library, for its escapes.
class JsonEntry {
public:
    explicit JsonEntry(std::string& text) : text_(text) { text_ += "{\n"; }
    JsonEntry(const JsonEntry&) = delete;
    JsonEntry& operator=(const JsonEntry&) = delete;
    ~JsonEntry() { text_ += "\n    }"; }

    void zone(const ZoneValue& zone)
    {
        name("zone");
        if (!zone.is_number())
            append_json(nlohmann::ordered_json(zone.as_label()), 3, text_);
        else if (!append_whole_zone(text_, zone))
            number(zone.as_number());
    }
    void whole(const char* key, long long value)
    {
        name(key);
        append_whole(text_, value);
    }
    // `value`, or null when there is none.
    void figure(const char* key, double value, bool present)
    {
        name(key);
        if (present)
            number(value);
        else
            text_ += "null";
    }

private:
    void name(const char* key)
    {
        text_ += first_ ? "      \"" : ",\n      \"";
        text_ += key;
        text_ += "\": ";
        first_ = false;
    }
    // A double as the library writes one that is not finite: null.
    void number(double value)
    {
        if (std::isfinite(value))
            append_number_text(text_, value);
        else
            text_ += "null";
    }

    std::string& text_;
    bool first_ = true;
};

// A CSV field: quoted when it holds a separator, a quote or a line end.
std::string csv_field(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (const char c : text) {
        // A quote is doubled inside the field: a"b becomes "a""b".
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

// A zone's value as a CSV field.
void append_csv_zone(std::string& text, const ZoneValue& zone)
{
    if (!append_whole_zone(text, zone))
        text += csv_field(zone.text());
}

// The fields of a CSV line after its zone's, written into a buffer of the
// line's own and appended at once: at most 13 numbers, none longer than
// 30 characters.
class CsvFields {
public:
    void count(long long value)
    {
        *end_++ = ',';
        end_ = std::to_chars(end_, line_ + sizeof line_, value).ptr;
    }

    // `value`, or an empty field when there is none.
    void figure(double value, bool present)
    {
        *end_++ = ',';
        if (present)
            end_ = write_number_text(end_, line_ + sizeof line_, value);
    }

    void append_line_to(std::string& text)
    {
        *end_++ = '\n';
        text.append(line_, end_);
    }

private:
    char line_[512];
    char* end_ = line_;
};

// The texts of zones [first, end) that zone_text(zone, k, out) appends to
// `out`. `zones` is a list of ZoneFigures or the MeasuredZones that make them.
template <typename Zones, typename ZoneText>
std::string piece_text(const Zones& zones, const ZoneText& zone_text, std::size_t first, std::size_t end)
{
    std::string text;
    zone_text(zones[first], first, text);
    // Room for the piece at the length of its first zone and a quarter
    // more: growing by doubling, the threads' copies and fresh pages took
    // longer than the texts. A long first label (of a vector layer's
    // field) asks for no more than a few MiB.
    constexpr std::size_t most_reserved = std::size_t{8} << 20;
    text.reserve(std::min(text.size() * (end - first) / 4 * 5, most_reserved));
    for (std::size_t k = first + 1; k < end; ++k)
        zone_text(zones[k], k, text);
    return text;
}

// `head`, the texts of every zone and `tail`, joined: the zones' texts made
// in pieces on the threads of a team (`given_team`, or one of their own),
// for the outputs of a million zones.
template <typename Zones, typename ZoneText>
std::string zones_text(const std::string& head, const Zones& zones, const ZoneText& zone_text,
                       const std::string& tail, WorkerTeam* given_team)
{
    const TeamFor team_for(given_team, zones.size());
    WorkerTeam& team = *team_for;
    std::vector<std::string> pieces(pieces_of(zones.size()));
    in_pieces(team, zones.size(), [&](std::size_t piece, std::size_t first, std::size_t end) {
        pieces[piece] = piece_text(zones, zone_text, first, end);
    });
    std::vector<std::size_t> place(pieces.size() + 1, head.size());
    for (std::size_t p = 0; p < pieces.size(); ++p)
        place[p + 1] = place[p] + pieces[p].size();
    std::string text;
    text.reserve(place.back() + tail.size());
    // Small pages: a JSON text of a million zones is 430 MiB, and large
    // pages that the system must first assemble took longer to map than
    // the small ones, which the join writes once and the write reads once.
    map_pages_on(team, text.data(), place.back() + tail.size(), Pages::small);
    text.resize(place.back());
    std::copy(head.begin(), head.end(), text.begin());
    team.run(static_cast<int>(pieces.size()), [&](int p, int) {
        std::string& piece = pieces[static_cast<std::size_t>(p)];
        std::copy(piece.begin(), piece.end(), text.begin() + static_cast<std::ptrdiff_t>(place[static_cast<std::size_t>(p)]));
        piece = std::string();
    });
    text += tail;
    return text;
}

// `head`, the texts of every zone and `tail` handed to `deliver` in their
// order, the zones' texts made in pieces as zones_text makes them. The
// calling thread hands on each piece, and frees it, once it is made, while
// the other threads make the rest: writing a million zones' text to a file
// takes one thread longer than making it takes the others, and no joined
// copy is made. The first of the others runs meanwhile.first before any
// piece, and the one that makes the last runs meanwhile.after_text. A team
// of one runs `first` first, then makes each piece and hands it on.
template <typename Zones, typename ZoneText>
void deliver_zones_text(const std::string& head, const Zones& zones, const ZoneText& zone_text,
                        const std::string& tail, WorkerTeam* given_team, const ResultsDelivery& deliver,
                        const WhileWriting& meanwhile)
{
    if (!head.empty())
        deliver(head);
    const TeamFor team_for(given_team, zones.size());
    WorkerTeam& team = *team_for;
    const std::size_t count = pieces_of(zones.size());
    std::vector<std::string> pieces(count);
    const auto made = std::make_unique<std::atomic<bool>[]>(count);
    std::atomic<std::size_t> to_make{count};
    const auto run = [](const std::function<void()>& work) {
        if (work)
            work();
    };
    const auto make = [&](int block, int) {
        const auto piece = static_cast<std::size_t>(block);
        const std::size_t first = piece * items_per_piece;
        pieces[piece] = piece_text(zones, zone_text, first, std::min(zones.size(), first + items_per_piece));
        made[piece].store(true, std::memory_order_release);
        made[piece].notify_one();
        if (to_make.fetch_sub(1, std::memory_order_acq_rel) == 1)
            run(meanwhile.after_text);
    };
    const bool others_make = team.size() > 1;
    if (others_make)
        team.start(static_cast<int>(count) + 1, [&](int block, int slot) {
            if (block == 0)
                run(meanwhile.first);
            else
                make(block - 1, slot);
        });
    else
        run(meanwhile.first);
    if (count == 0)
        run(meanwhile.after_text);
    // A failure to deliver waits for the team, whose threads still use the pieces.
    std::exception_ptr failure;
    // Each piece with those made after it, up to a few MiB, in one delivery:
    // a write costs as much again for its bookkeeping as for its copy.
    constexpr std::size_t most_at_once = std::size_t{4} << 20;
    std::vector<std::string_view> ready;
    for (std::size_t piece = 0; piece < count;) {
        if (others_make)
            made[piece].wait(false, std::memory_order_acquire);
        else
            make(static_cast<int>(piece), 0);
        ready.assign(1, pieces[piece]);
        std::size_t end = piece + 1;
        for (std::size_t bytes = pieces[piece].size();
             others_make && end < count && bytes < most_at_once && made[end].load(std::memory_order_acquire); ++end) {
            ready.emplace_back(pieces[end]);
            bytes += pieces[end].size();
        }
        try {
            if (!failure)
                deliver(ResultsDelivery::Pieces(ready));
        } catch (...) {
            failure = std::current_exception();
        }
        for (; piece < end; ++piece)
            pieces[piece] = std::string();
    }
    if (others_make)
        team.finish();
    if (failure)
        std::rethrow_exception(failure);
    if (!tail.empty())
        deliver(tail);
}

// Where the text of the results goes: joined into one text, or handed on
// in pieces.
struct Joined {
    WorkerTeam* team;

    template <typename Zones, typename ZoneText>
    std::string operator()(const std::string& head, const Zones& zones, const ZoneText& zone_text,
                           const std::string& tail) const
    {
        return zones_text(head, zones, zone_text, tail, team);
    }

    std::string operator()(std::string whole) const { return whole; }
};

struct Delivered {
    WorkerTeam* team;
    const ResultsDelivery& deliver;
    const WhileWriting& meanwhile;

    template <typename Zones, typename ZoneText>
    void operator()(const std::string& head, const Zones& zones, const ZoneText& zone_text,
                    const std::string& tail) const
    {
        deliver_zones_text(head, zones, zone_text, tail, team, deliver, meanwhile);
    }

    void operator()(const std::string& whole) const { deliver(whole); }
};

} // namespace

std::string ZoneValue::text() const
{
    if (!is_number())
        return as_label();
    if (is_integer())
        return std::to_string(as_integer());
    const double value = as_number();
    if (is_exact_whole(value))
        return std::to_string(static_cast<long long>(value));
    return number_text(value);
}

namespace {

// What the GIS inputs add to a zone's results: the pixels other polygons
// took, the pixels without an elevation taken out.
std::string gis_counts_text(const ZoneFigures& zone)
{
    // Border pixels are named only when there are some. The other counts depend on whether the
    // value is present, so a count of 0 is still printed.
    std::string text;
    if (zone.sums.border > 0)
        text += "\n\t\tPixels on the image's border (no 3-D surface) : " + std::to_string(zone.sums.border) + " ";
    if (zone.taken_by_later)
        text += "\n\t\tPixels taken by later features : " + std::to_string(*zone.taken_by_later) + " ";
    if (zone.nodata_outside)
        text += "\n\t\tPixels left out for missing elevations : " + std::to_string(*zone.nodata_outside) + " ";
    if (zone.boundary_pixels)
        text += "\n\t\tBoundary pixels : " + std::to_string(*zone.boundary_pixels) + " ";
    return text;
}

template <typename Zones, typename Out>
auto text_of(const RunResults& run, const Zones& zones, const Out& out)
{
    const auto zone_text = [&run](const ZoneFigures& zone, std::size_t, std::string& text) {
        if (run.zones)
            text += "\n\n\tZone " + zone.zone.text() + " :";
        text += zone.sums.inside == 0 ? std::string("\n\n\tno pixel ") : results_block(zone.figures);
        text += gis_counts_text(zone);
    };
    return out("", zones, zone_text, "\n");
}

template <typename Zones, typename Out>
auto json_of(const RunResults& run, const Zones& zones, const Out& out)
{
    nlohmann::ordered_json document;
    document["dem"] = run.dem_path;
    document["mask"] = run.mask_path;
    document["lines"] = run.lines;
    document["columns"] = run.columns;
    document["pixel_size_m"] = run.pixel_size;
    if (!run.crs.empty())
        document["crs"] = run.crs;
    // The document closes after its zones, the last member: "\n}".
    std::string head;
    append_json(document, 0, head);
    head.resize(head.size() - 2);
    if (zones.size() == 0)
        return out(head + ",\n  \"zones\": []\n}\n");
    head += ",\n  \"zones\": [\n";
    const auto zone_text = [](const ZoneFigures& zone, std::size_t k, std::string& text) {
        const AreaFigures& f = zone.figures;
        text += k > 0 ? ",\n    " : "    ";
        JsonEntry entry(text);
        entry.zone(zone.zone);
        entry.whole("pixels", zone.sums.inside);
        entry.whole("perimeter_pixels", zone.sums.perimeter);
        entry.whole("interior_pixels", zone.sums.inside - zone.sums.perimeter);
        entry.whole("border_pixels", zone.sums.border);
        // A zone without a pixel has no figures (null), not figures of 0.
        const bool measured = zone.sums.inside > 0;
        entry.figure("classic_m2", f.classic, measured);
        entry.figure("pratt_m2", f.pratt, measured);
        entry.figure("dorvel_m2", f.dorvel, measured);
        entry.figure("surface_3d_m2", f.surface_3d, measured);
        entry.figure("roughness_index_percent", f.index, measured && f.index_defined);
        if (zone.taken_by_later)
            entry.whole("pixels_taken_by_later_features", *zone.taken_by_later);
        if (zone.nodata_outside)
            entry.whole("nodata_pixels_outside", *zone.nodata_outside);
        if (zone.polygon_area)
            entry.figure("polygon_area_m2", *zone.polygon_area, true);
        if (zone.boundary_pixels)
            entry.whole("boundary_pixels", *zone.boundary_pixels);
    };
    return out(head, zones, zone_text, "\n  ]\n}\n");
}

template <typename Zones, typename Out>
auto csv_of(const Zones& zones, const Out& out)
{
    // The optional columns are those of the first zone.
    const ZoneFigures first = zones.size() > 0 ? zones[0] : ZoneFigures{};
    const bool taken_column = first.taken_by_later.has_value();
    const bool nodata_column = first.nodata_outside.has_value();
    const bool boundary_column = first.boundary_pixels.has_value();
    std::string header = "zone,pixels,perimeter_pixels,interior_pixels,classic_m2,pratt_m2,dorvel_m2,surface_3d_m2,"
                       "roughness_index_percent,border_pixels";
    header += taken_column ? ",pixels_taken_by_later_features" : "";
    header += nodata_column ? ",nodata_pixels_outside" : "";
    const bool area_column = first.polygon_area.has_value();
    header += boundary_column ? ",boundary_pixels" : "";
    header += area_column ? ",polygon_area_m2\n" : "\n";
    const auto zone_text = [&](const ZoneFigures& zone, std::size_t, std::string& text) {
        const AreaFigures& f = zone.figures;
        append_csv_zone(text, zone.zone);
        CsvFields fields;
        fields.count(zone.sums.inside);
        fields.count(zone.sums.perimeter);
        fields.count(zone.sums.inside - zone.sums.perimeter);
        // A zone without a pixel has no figures: empty fields.
        const bool measured = zone.sums.inside > 0;
        for (const double surface : {f.classic, f.pratt, f.dorvel, f.surface_3d})
            fields.figure(surface, measured);
        fields.figure(f.index, measured && f.index_defined);
        fields.count(zone.sums.border);
        if (taken_column)
            fields.count(zone.taken_by_later.value_or(0));
        if (nodata_column)
            fields.count(zone.nodata_outside.value_or(0));
        if (boundary_column)
            fields.count(zone.boundary_pixels.value_or(0));
        if (area_column)
            fields.figure(zone.polygon_area.value_or(0.0), zone.polygon_area.has_value());
        fields.append_line_to(text);
    };
    return out(header, zones, zone_text, "");
}

template <typename Zones, typename Out>
auto results_of_format(OutputFormat format, const RunResults& run, const Zones& zones, const Out& out)
{
    switch (format) {
    case OutputFormat::json:
        return json_of(run, zones, out);
    case OutputFormat::csv:
        return csv_of(zones, out);
    case OutputFormat::text:
    case OutputFormat::partial: // written from the analysis itself (partials.h)
        break;
    }
    return text_of(run, zones, out);
}

} // namespace

std::string results_text(const RunResults& run, WorkerTeam* team)
{
    return text_of(run, run.results, Joined{team});
}

std::string results_json(const RunResults& run, WorkerTeam* team)
{
    return json_of(run, run.results, Joined{team});
}

std::string results_csv(const RunResults& run, WorkerTeam* team)
{
    return csv_of(run.results, Joined{team});
}

std::string results_in(OutputFormat format, const RunResults& run, WorkerTeam* team)
{
    return results_of_format(format, run, run.results, Joined{team});
}

void deliver_results_in(OutputFormat format, const RunResults& run, const MeasuredZones& zones, WorkerTeam* team,
                        const ResultsDelivery& deliver, const WhileWriting& meanwhile)
{
    results_of_format(format, run, zones, Delivered{team, deliver, meanwhile});
}

std::string report_text(const RunResults& run, WorkerTeam* team)
{
    const auto zone_text = [&run](const ZoneFigures& zone, std::size_t, std::string& text) {
        if (run.zones)
            text += "\n\tZone " + zone.zone.text() + " \n";
        text += zone.sums.inside == 0 ? std::string("\n\tno pixel \n") : report_block(run, zone.figures);
    };
    return zones_text("", run.results, zone_text, "", team);
}

} // namespace cli
