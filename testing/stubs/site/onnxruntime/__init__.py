"""A stand-in for the onnxruntime package, for tests: only its version."""

__version__ = "1.25.1"
