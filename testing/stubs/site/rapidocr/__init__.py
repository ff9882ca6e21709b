"""A stand-in for the rapidocr package, for tests. No engine and no models:
an image is "recognised" by answering canned texts, scores, boxes and an
elapsed time.

It keeps to what the OCR runner relies on: the enums, RapidOCR(params=...)
refusing unknown keys and values of the wrong kind, and a call on an image
path that gives an object with txts, scores, boxes and elapse (all None
when nothing was found). An image is refused unless its file starts with
a PNG or JPEG signature.

Controls, through the environment:
  STUB_RAPIDOCR_RESULT  a JSON file {"txts": [...], "scores": [...],
                        "boxes": [[[x, y], ...], ...], "elapse": seconds};
                        missing keys are None. Without it: the texts
                        "Hello" and "World" on two stacked lines.
  STUB_RAPIDOCR_LOG     a file that gets one JSON line per engine built
                        ({"params": {...}}) and per call ({"call": {...}}).
  STUB_RAPIDOCR_MODELS  a directory: the engine's model file lives there.
                        When it is missing, building the engine fetches it
                        as the library does: it reaches for the network
                        (resolving a numeric loopback address, so nothing
                        leaves the machine), waits
                        STUB_RAPIDOCR_DOWNLOAD_SECS (default 0) and writes
                        the file. Unset: the models count as present.
  STUB_OCR_HOSTILE      a file; when it reads "ansi-fail", importing the
                        package writes a coloured warning to standard error
                        and exits 1 (the other modes are onnxruntime's).
Building the engine also writes a line to standard output, through Python
and straight to descriptor 1, as a chatty library might.
"""

import enum
import json
import os
import socket
import sys
import time

__version__ = "3.8.1"


class EngineType(enum.Enum):
    ONNXRUNTIME = "onnxruntime"
    OPENVINO = "openvino"
    PADDLE = "paddle"
    TORCH = "torch"


class LangDet(enum.Enum):
    CH = "ch"
    EN = "en"
    MULTI = "multi"


class LangCls(enum.Enum):
    CH = "ch"


class LangRec(enum.Enum):
    CH = "ch"
    EN = "en"


class ModelType(enum.Enum):
    MOBILE = "mobile"
    SERVER = "server"


class OCRVersion(enum.Enum):
    PPOCRV4 = "PP-OCRv4"
    PPOCRV5 = "PP-OCRv5"


_KINDS = {
    "engine_type": EngineType,
    "model_type": ModelType,
    "ocr_version": OCRVersion,
}
_LANGS = {"Det": LangDet, "Cls": LangCls, "Rec": LangRec}

_DEFAULT_RESULT = {
    "txts": ["Hello", "World"],
    "scores": [0.99, 0.98],
    "boxes": [
        [[10, 10], [90, 10], [90, 30], [10, 30]],
        [[10, 50], [90, 50], [90, 70], [10, 70]],
    ],
    "elapse": 0.25,
}

_PNG = b"\x89PNG\r\n\x1a\n"
_JPEG = b"\xff\xd8\xff"


def _log(entry):
    path = os.environ.get("STUB_RAPIDOCR_LOG")
    if not path:
        return
    with open(path, "a", encoding="utf-8") as f:
        f.write(json.dumps(entry, sort_keys=True) + "\n")


def _fail_in_colour():
    path = os.environ.get("STUB_OCR_HOSTILE")
    try:
        with open(path or "", encoding="utf-8") as f:
            mode = f.read().strip()
    except OSError:
        return
    if mode == "ansi-fail":
        os.write(2, b"\x1b[33m[WARNING] x\x1b[0m\n")
        os._exit(1)


_fail_in_colour()

MODEL_FILE = "ch_PP-OCRv5_mobile_det.onnx"


def _ensure_models():
    where = os.environ.get("STUB_RAPIDOCR_MODELS")
    if not where:
        return
    model = os.path.join(where, MODEL_FILE)
    if os.path.exists(model):
        return
    socket.getaddrinfo("127.0.0.1", 443)
    _log({"download": model})
    time.sleep(float(os.environ.get("STUB_RAPIDOCR_DOWNLOAD_SECS") or "0"))
    os.makedirs(where, exist_ok=True)
    with open(model + ".part", "wb") as f:
        f.write(b"stand-in model")
    os.replace(model + ".part", model)


class LoadImageError(Exception):
    pass


class RapidOCROutput:
    def __init__(self, txts=None, scores=None, boxes=None, elapse=None):
        self.txts = txts
        self.scores = scores
        self.boxes = boxes
        self.elapse = elapse


class RapidOCR:
    def __init__(self, config_path=None, params=None):
        params = dict(params or {})
        for key, value in params.items():
            stage, _, name = key.partition(".")
            kind = _LANGS.get(stage) if name == "lang_type" else _KINDS.get(name)
            if stage not in _LANGS or kind is None:
                raise ValueError("unknown RapidOCR parameter: {}".format(key))
            if not isinstance(value, kind):
                raise TypeError("{} must be a {}, not {!r}".format(key, kind.__name__, value))
        _ensure_models()
        _log({"params": {key: "{}.{}".format(type(value).__name__, value.name) for key, value in params.items()}})
        print("[stand-in rapidocr] engine ready")
        sys.stdout.flush()
        os.write(1, b"[stand-in rapidocr] native log line\n")

    def __call__(self, img_content, use_det=None, use_cls=None, use_rec=None, **kwargs):
        _log({"call": {"img": str(img_content), "use_det": use_det, "use_cls": use_cls, "use_rec": use_rec}})
        try:
            with open(img_content, "rb") as f:
                head = f.read(8)
        except OSError as error:
            raise LoadImageError("cannot read image {}: {}".format(img_content, error))
        if not (head.startswith(_PNG) or head.startswith(_JPEG)):
            raise LoadImageError("cannot identify image file {}".format(img_content))
        result = dict(_DEFAULT_RESULT)
        path = os.environ.get("STUB_RAPIDOCR_RESULT")
        if path:
            with open(path, encoding="utf-8") as f:
                result = json.load(f)
        if not result.get("txts"):
            return RapidOCROutput(elapse=result.get("elapse"))
        return RapidOCROutput(
            txts=tuple(result.get("txts") or ()),
            scores=result.get("scores"),
            boxes=result.get("boxes"),
            elapse=result.get("elapse"),
        )
