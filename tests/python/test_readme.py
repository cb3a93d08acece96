"""The README's Python examples run as written, from the top folder."""

import os
import re
import subprocess
import sys

from conftest import BUILD, SOURCE


def readme_examples():
    text = (SOURCE / "README.md").read_text()
    section = text.split("\n## Python and Dask\n", 1)[1].split("\n## ", 1)[0]
    # A block: indented lines, and the blank lines between them.
    blocks = re.findall(r"^    .*\n(?:(?:    .*)?\n)*", section, flags=re.MULTILINE)
    return [re.sub(r"^    ", "", block, flags=re.MULTILINE).rstrip() + "\n" for block in blocks]


def test_the_python_examples_run():
    examples = readme_examples()
    assert examples
    environment = dict(os.environ, PYTHONPATH=str(BUILD / "python"))
    for example in examples:
        done = subprocess.run([sys.executable, "-c", example], cwd=SOURCE, env=environment,
                              capture_output=True, text=True, timeout=600)
        assert done.returncode == 0, example + done.stderr
