"""Data intake and preparation."""
