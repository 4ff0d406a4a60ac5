"""Readers of the controller's, the stand-in's and the tools' own files,
untrusted run folders, and writes that replace a file whole or not at all.
Imports only hexapod.base."""
