"""Helpers that the black-box, window and Wine window tests share: speaking HTTP to a running
program, waiting for a condition, and a private X display."""
