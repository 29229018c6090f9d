"""The release script's parts, one concern each; scripts/release.py runs them."""
