"""The errors the tools report as one line: a Failure (PROG: message,
then its status), a UsageError (status 2) and a BadFile (FILE:LINE: what
is wrong)."""


class Failure(Exception):
    """an error the user must see as one line: PROG: message, then status"""

    def __init__(self, message, status=1):
        super().__init__(message)
        self.status = status


class UsageError(Failure):
    """a bad argument: one line, exit status 2"""

    def __init__(self, message):
        super().__init__(message, 2)


class BadFile(Exception):
    """a file that is not what it should be: FILE:LINE: what is wrong"""

    def __init__(self, path, what, line=None):
        self.path = path
        self.line = line
        self.what = what
        super().__init__(f"{path}:{line}: {what}" if line is not None else f"{path}: {what}")
