# Lets the tests under training/ import the packages plates and reader.
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).parent))
