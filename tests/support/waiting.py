"""Waiting for something that the program does in its own time."""

import time


def wait_for(condition, timeout=5.0, step=0.05):
    """Asks `condition` until it answers a true value or `timeout` seconds have passed, and
    returns its last answer."""
    deadline = time.monotonic() + timeout
    while not (answer := condition()) and time.monotonic() < deadline:
        time.sleep(step)
    return answer
