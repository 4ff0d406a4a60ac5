"""The synthetic state log under its old name, for the tools' package tests
(tests/python import it from here): one definition, in tests/e2e/statelog.py.
The gait measures' own end-to-end tests are tests/e2e/test_gait_measures.py."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "e2e"))
from statelog import JOINTS, LEGS, STEP, header, synthetic_log  # noqa: E402,F401
