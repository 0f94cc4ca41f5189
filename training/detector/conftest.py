# Lets the tests here import the detector's modules (model, data, postprocess, export).
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).parent))
