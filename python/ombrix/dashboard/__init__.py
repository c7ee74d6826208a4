"""Notebook panels, the workflow object and the dashboard kit."""
