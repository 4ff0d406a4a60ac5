"""The package under test is tools/hexapod; no bytecode is written beside it.
The synthetic state log the tests share is tests/e2e/statelog.py."""
import os
import sys

sys.dont_write_bytecode = True
TOOLS = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "tools")
sys.path.insert(0, TOOLS)
# the one synthetic state log of the tests (tests/e2e/statelog.py)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "e2e"))
