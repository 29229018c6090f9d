class ReleaseError(Exception):
    """A release stops, saying why."""
