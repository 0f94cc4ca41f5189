"""Plate text reader: vocabulary and configuration, data, network, training, export, evaluation."""
