"""Synthetic road scenes with plates for training and checking the plate detector.
Import with training/ on sys.path (`from scenes.compose import make_scene`)."""
