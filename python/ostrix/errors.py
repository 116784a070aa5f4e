"""Failures of the SDK as exceptions."""

import glob
import os


class OstxError(RuntimeError):
    """An entry point failed.

    result is the SDK's negative result code, function the entry point's
    name, log_path the newest log file of the SDK (None while it wrote none).
    """

    def __init__(self, function, result, log_path=None):
        self.function = function
        self.result = result
        self.log_path = log_path
        where = f"; log: {log_path}" if log_path else ""
        super().__init__(f"{function} failed with result {result}{where}")


class _LogDirectory:
    # The SDK's logger writes under "KROLogs" in the working directory it was
    # created in, followed by what set_log_path() appended.
    def __init__(self):
        self.path = os.path.join(os.getcwd(), "KROLogs")

    def newest_file(self):
        files = [f for f in glob.glob(os.path.join(self.path, "*")) if os.path.isfile(f)]
        return max(files, key=os.path.getmtime) if files else None


log_directory = _LogDirectory()


def check(function, result):
    """result unchanged when it is not negative, else OstxError."""
    if result < 0:
        raise OstxError(function, result, log_directory.newest_file())
    return result
