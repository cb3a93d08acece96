"""Finding and running the orvantis_gauge command line.

Nothing here needs QGIS: the algorithms hand in how to report progress and
messages and how to tell a cancelled run.
"""

import json
import os
import queue
import shutil
import subprocess
import tempfile
import threading

PROGRAM = "orvantis_gauge"


class ProgramError(Exception):
    """The program is missing, or its run failed: the text says which."""


class Cancelled(Exception):
    """The run was stopped on request."""


def candidate_folders(configured_folder, plugin_folder):
    """Where the program is looked for, in order: the folder of the
    provider's setting alone when it is set; else the plugin's own folder and
    the bin/ of the prefix the plugin is installed under
    (PREFIX/share/orvantis_gauge/qgis/orvantis_gauge_processing), then PATH."""
    if configured_folder:
        return [configured_folder]
    prefix = os.path.normpath(os.path.join(plugin_folder, os.pardir, os.pardir, os.pardir, os.pardir))
    return [plugin_folder, os.path.join(prefix, "bin")]


def find_program(configured_folder, plugin_folder):
    """The path of the program, or ProgramError saying where it was looked for."""
    for folder in candidate_folders(configured_folder, plugin_folder):
        path = os.path.join(folder, PROGRAM)
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    if configured_folder:
        raise ProgramError(
            f"{PROGRAM} was not found in {configured_folder}, the folder set in Processing's options "
            f"(Settings > Options > Processing > Providers > orvantis_gauge): set the folder that holds it, "
            f"or leave the setting empty to use the program on PATH")
    on_path = shutil.which(PROGRAM)
    if on_path:
        return on_path
    raise ProgramError(
        f"{PROGRAM} was not found beside the plugin or on PATH: install it (its Debian package, "
        f"apt install ./orvantis-gauge_*.deb, or cmake --install), or set the folder that holds it in "
        f"Processing's options (Settings > Options > Processing > Providers > orvantis_gauge)")


def progress_percent(line):
    """The percentage of a progress line of --progress=json, else None."""
    if not line.startswith("{"):
        return None
    try:
        event = json.loads(line)
    except ValueError:
        return None
    if not isinstance(event, dict) or event.get("event") != "progress":
        return None
    return event.get("percent")


def run(program, arguments, on_progress, on_message, is_cancelled, poll_seconds=0.1):
    """Runs the program with --progress=json and the arguments; returns its
    standard output. Progress lines go to on_progress(percent), every other
    line of standard error to on_message(line). When is_cancelled() turns
    true the program is stopped (SIGTERM, then SIGKILL) and waited for, and
    Cancelled is raised. A failed run raises ProgramError with its messages."""
    process = subprocess.Popen([program, "--progress=json", *arguments], stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, encoding="utf-8",
                               errors="replace")
    output = []
    reader = threading.Thread(target=lambda: output.append(process.stdout.read()), daemon=True)
    reader.start()
    lines = queue.Queue()

    def read_errors():
        for line in process.stderr:
            lines.put(line.rstrip("\n"))
        lines.put(None)

    threading.Thread(target=read_errors, daemon=True).start()
    messages = []
    while True:
        if is_cancelled():
            stop(process)
            reader.join()
            close(process)
            raise Cancelled()
        try:
            line = lines.get(timeout=poll_seconds)
        except queue.Empty:
            continue
        if line is None:
            break
        percent = progress_percent(line)
        if percent is not None:
            on_progress(percent)
        elif line:
            messages.append(line)
            on_message(line)
    status = process.wait()
    reader.join()
    close(process)
    if status != 0:
        text = "\n".join(messages) if messages else f"{PROGRAM} ended with exit code {status}"
        raise ProgramError(text)
    return output[0] if output else ""


def stop(process):
    process.terminate()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def close(process):
    process.stdout.close()
    process.stderr.close()


class StagedOutputs:
    """The run's output files, written by the program in a folder of their
    own beside each destination and moved to their names only when the run
    succeeded: a failed or cancelled run leaves nothing behind, whatever the
    program had begun to write. A Shapefile's side files move with it."""

    def __init__(self):
        self._staged = []  # (scratch folder, destination folder)

    def path_for(self, destination):
        folder = os.path.dirname(os.path.abspath(destination))
        scratch = tempfile.mkdtemp(prefix=".orvantis_gauge-", dir=folder)
        self._staged.append((scratch, folder))
        return os.path.join(scratch, os.path.basename(destination))

    def commit(self):
        for scratch, folder in self._staged:
            for name in os.listdir(scratch):
                os.replace(os.path.join(scratch, name), os.path.join(folder, name))
        self.discard()

    def discard(self):
        for scratch, _ in self._staged:
            shutil.rmtree(scratch, ignore_errors=True)
        self._staged = []
