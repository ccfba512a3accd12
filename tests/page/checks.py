"""What the page's tests share: a failed check is told at once and counted for the exit status."""
import sys

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def finish():
    """Ends the test with a failure status when a check failed."""
    if failures:
        sys.exit(f"{len(failures)} failure(s)")
