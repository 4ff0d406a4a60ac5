"""Readers of the controller's, the stand-in's and the tools' own files,
untrusted run folders, the files a run's world is made of (worldfiles),
and writes that replace a file whole or not at all. Imports only
hexapod.base."""
