"""Vantorel's OCR runner: one request per process.

Reads one JSON request from standard input, builds the RapidOCR engine
(ONNX Runtime, PP-OCRv5 mobile models, Chinese language set) and either
checks that the engine can be built or recognises the text of one image.
The answer is one JSON document on standard output, set between two copies
of the marker the program gives as the first argument (made for this run),
so that whatever else reaches standard output (a .pth file or a
sitecustomize printing at start-up, an exit handler) is never read as the
answer. A failure is one line {"ok": false, "error": ...} on standard error
and exit status 1, with no answer on standard output.

The engine fetches its model files the first time it is built. Only the
install's check may do that (it runs with VANTOREL_OCR_FETCH_MODELS=1 and a
time-out made for the download); any other run builds the engine with the
network refused, and one that would have fetched the models ends with the
failure "OCR models are not installed; run ocr.install" and exit status 3,
so no download is ever started under a short time-out and cut off.

The program writes this file into the OCR runtime directory every time it
prepares that runtime; edits made here on disk do not survive.
"""

import contextlib
import json
import os
import re
import sys

LOW_CONFIDENCE_THRESHOLD = 0.90
REVIEW_ITEM_TEXT_CAP = 160
TRUNCATION_MARKER = "..."
DEFAULT_MAX_TEXT_CHARS = 12000

ENGINE = "rapidocr"
RUNTIME = "onnxruntime-cpu"
OCR_VERSION = "PP-OCRv5"
MODEL_TYPE = "mobile"

TABLE_NOTE = (
    "Heuristic layout reconstruction from OCR boxes; verify table structure "
    "before using as source of truth."
)

# A boundary: the neighbouring character is no ASCII letter or digit.
_B_BEFORE = r"(?<![A-Za-z0-9])"
_B_AFTER = r"(?![A-Za-z0-9])"
_DECIMAL = r"[.,\uff0c\uff0e]"
_GROUP = r"(?:\s+|[,.'\uff0c\uff0e\u3001])"
_NUMERIC_UNITS = [
    "\u4e07", "\u842c", "\u4ebf", "\u5104", "\u5343", "\u767e", "%", "\uff05",
    "\u5143", "\u89d2", "\u5206", "\u5361", "\u53f0", "\u5957", "\u4e2a",
    "\u500b", "\u4ef6", "\u4eba", "\u5929", "\u6708", "\u5e74",
    "GB", "MB", "TB", "USD", "EUR", "HKD", "CNY", "RMB", "JPY", "GBP",
]
_QUANTITY_UNITS = [
    "\u5361", "\u53f0", "\u5957", "\u4e2a", "\u500b", "\u4ef6", "\u4eba",
    "\u5929", "\u6708", "\u5e74", "GB", "MB", "TB",
]


def _alternation(words):
    return "(?:" + "|".join(re.escape(word) for word in words) + ")"


NUMERIC_TOKEN_RE = re.compile(
    _B_BEFORE
    + r"[+-]?\(?"
    + r"(?:\d{1,3}(?:" + _GROUP + r"\d{3})+(?:" + _DECIMAL + r"\d{1,4})?"
    + r"|\d+(?:" + _DECIMAL + r"\d{1,4})?"
    + r"|" + _DECIMAL + r"\d{1,4})"
    + r"\)?"
    + r"(?:\s*" + _alternation(_NUMERIC_UNITS) + r")?"
    + _B_AFTER
)
CURRENCY_RE = re.compile(
    _alternation([
        "\u00a5", "\uffe5", "$", "\u20ac", "\u00a3", "\u6e2f\u5e01", "\u6e2f\u5e63",
        "\u4eba\u6c11\u5e01", "\u4eba\u6c11\u5e63", "\u7f8e\u5143", "\u6b27\u5143",
        "\u6b50\u5143", "\u65e5\u5143", "\u5143",
        "HKD", "CNY", "RMB", "USD", "EUR", "JPY", "GBP",
    ]),
    re.IGNORECASE,
)
AMOUNT_CONTEXT_RE = re.compile(
    _alternation([
        "\u91d1\u989d", "\u91d1\u984d", "\u603b\u4ef7", "\u7e3d\u50f9",
        "\u5355\u4ef7", "\u55ae\u50f9", "\u4ef7\u683c", "\u50f9\u683c",
        "\u62a5\u4ef7", "\u5831\u50f9", "\u8d39\u7528", "\u8cbb\u7528",
        "\u5c0f\u8ba1", "\u5c0f\u8a08", "\u5408\u8ba1", "\u5408\u8a08",
        "\u603b\u8ba1", "\u7e3d\u8a08", "\u4ed8\u6b3e", "\u652f\u4ed8",
        "\u4f59\u989d", "\u9918\u984d",
        "balance", "amount", "total", "subtotal", "price", "fee", "cost", "payable",
    ]),
    re.IGNORECASE,
)
QUANTITY_CONTEXT_RE = re.compile(
    _alternation([
        "\u6570\u91cf", "\u6578\u91cf", "\u6388\u6743", "\u6388\u6b0a", "license",
        "\u8282\u70b9", "\u7bc0\u9ede", "\u6298\u6263", "\u7a0e\u7387",
        "\u7a05\u7387", "\u6bd4\u4f8b",
        "percent", "rate", "qty", "quantity", "count",
    ]),
    re.IGNORECASE,
)
DATE_RE = re.compile(
    r"\d{4}[\u5e74/-]\d{1,2}[\u6708/-]\d{1,2}\u65e5?"
    r"|\d{1,2}[/-]\d{1,2}(?:[/-]\d{2,4})?"
    r"|\d{1,2}\s+[A-Za-z]{3,9}\s+\d{2,4}"
    r"|[A-Za-z]{3,9}\s+\d{1,2},?\s+\d{2,4}",
    re.IGNORECASE,
)
PERCENT_RE = re.compile(
    _B_BEFORE + r"\d+(?:" + _DECIMAL + r"\d+)?\s*[%\uff05]" + _B_AFTER
)
QUANTITY_RE = re.compile(
    _B_BEFORE + r"\d+(?:" + _DECIMAL + r"\d+)?\s*" + _alternation(_QUANTITY_UNITS) + _B_AFTER,
    re.IGNORECASE,
)
# Inside a numeric token: grouped thousands, or two decimals ending a word.
_GROUPED_THOUSANDS_RE = re.compile(r"\d" + _GROUP + r"\d{3}")
_TWO_DECIMALS_RE = re.compile(_DECIMAL + r"\d{2}(?!\w)")


MODELS_MISSING = "OCR models are not installed; run ocr.install"
MODELS_MISSING_STATUS = 3
FETCH_MODELS_VARIABLE = "VANTOREL_OCR_FETCH_MODELS"


class RunnerError(Exception):
    pass


class _NetworkRefused(RunnerError):
    pass


# Set once the engine reached for the network while it was refused: the
# library may catch and rewrap the error, so the flag, not the exception,
# says what happened.
_network_wanted = False


def _refuse_network(*args, **kwargs):
    global _network_wanted
    _network_wanted = True
    raise _NetworkRefused(MODELS_MISSING)


@contextlib.contextmanager
def _models_offline():
    """Refuses every network connection meanwhile, unless this is the
    install's check. Building the engine needs the network for one thing
    only, fetching model files that are missing."""
    if os.environ.get(FETCH_MODELS_VARIABLE) == "1":
        yield
        return
    import socket

    saved = (socket.getaddrinfo, socket.create_connection, socket.socket.connect, socket.socket.connect_ex)
    socket.getaddrinfo = _refuse_network
    socket.create_connection = _refuse_network
    socket.socket.connect = _refuse_network
    socket.socket.connect_ex = _refuse_network
    try:
        yield
    finally:
        (socket.getaddrinfo, socket.create_connection, socket.socket.connect, socket.socket.connect_ex) = saved


def _use_utf8_streams():
    for stream in (sys.stdin, sys.stdout, sys.stderr):
        reconfigure = getattr(stream, "reconfigure", None)
        if reconfigure is None:
            continue
        try:
            reconfigure(encoding="utf-8")
        except Exception:
            pass


def _truthy(value):
    return bool(value)


@contextlib.contextmanager
def _stdout_to_stderr():
    """Sends whatever is written to standard output meanwhile, by Python code
    or by native libraries, to standard error, so that standard output
    carries the answer alone."""
    sys.stdout.flush()
    sys.stderr.flush()
    saved = None
    try:
        saved = os.dup(1)
        os.dup2(2, 1)
    except OSError:
        saved = None
    try:
        with contextlib.redirect_stdout(sys.stderr):
            yield
    finally:
        try:
            sys.stdout.flush()
            sys.stderr.flush()
        except Exception:
            pass
        if saved is not None:
            os.dup2(saved, 1)
            os.close(saved)


def _read_request():
    data = sys.stdin.read()
    request = json.loads(data)
    if not isinstance(request, dict):
        raise RunnerError("request must be a JSON object")
    return request


def _include_boxes(request):
    if "include_boxes" in request:
        return _truthy(request["include_boxes"])
    return _truthy(request.get("includeBoxes"))


def _max_text_chars(request):
    for key in ("max_text_chars", "maxTextChars"):
        value = request.get(key)
        if _truthy(value):
            return int(value)
    return DEFAULT_MAX_TEXT_CHARS


def _engine_fields():
    """The engine, its settings and the installed versions, as every answer names them."""
    from importlib import metadata

    import onnxruntime

    return {
        "engine": ENGINE,
        "runtime": RUNTIME,
        "rapidocrVersion": metadata.version("rapidocr"),
        "onnxruntimeVersion": getattr(onnxruntime, "__version__", "unknown"),
        "ocrVersion": OCR_VERSION,
        "modelType": MODEL_TYPE,
    }


def _build_engine():
    from rapidocr import EngineType, LangCls, LangDet, LangRec, ModelType, OCRVersion, RapidOCR

    params = {}
    for stage, lang in (("Det", LangDet.CH), ("Cls", LangCls.CH), ("Rec", LangRec.CH)):
        params[stage + ".engine_type"] = EngineType.ONNXRUNTIME
        params[stage + ".lang_type"] = lang
        params[stage + ".model_type"] = ModelType.MOBILE
        params[stage + ".ocr_version"] = OCRVersion.PPOCRV5
    return RapidOCR(params=params)


def _plain(value):
    """The engine's arrays as plain lists; nothing as an empty list."""
    if value is None:
        return []
    if hasattr(value, "tolist"):
        value = value.tolist()
    return list(value)


def _check(request):
    with _stdout_to_stderr(), _models_offline():
        _build_engine()
    return {"ok": True, **_engine_fields()}


def _center(points):
    if not points:
        return [0.0, 0.0]
    return [
        sum(point[0] for point in points) / len(points),
        sum(point[1] for point in points) / len(points),
    ]


def _build_blocks(texts, scores, boxes, with_geometry):
    blocks = []
    for index, text in enumerate(texts):
        block = {
            "text": str(text),
            "confidence": float(scores[index]) if index < len(scores) else None,
        }
        if with_geometry:
            if index < len(boxes) and boxes[index] is not None:
                points = [[float(point[0]), float(point[1])] for point in _plain(boxes[index])]
                block["bbox"] = points
                block["center"] = _center(points)
            else:
                block["bbox"] = None
        blocks.append(block)
    return blocks


def _numeric_tokens(text):
    return [match.group(0).strip() for match in NUMERIC_TOKEN_RE.finditer(text)]


def _is_amount_like(text):
    tokens = _numeric_tokens(text)
    if not tokens:
        return False
    if CURRENCY_RE.search(text) or AMOUNT_CONTEXT_RE.search(text):
        return True
    return any(_GROUPED_THOUSANDS_RE.search(token) or _TWO_DECIMALS_RE.search(token) for token in tokens)


def _is_numeric_like(text):
    return bool(
        _numeric_tokens(text) or DATE_RE.search(text) or PERCENT_RE.search(text) or QUANTITY_RE.search(text)
    )


def _is_quantity_like(text):
    if QUANTITY_RE.search(text) or PERCENT_RE.search(text):
        return True
    return bool(QUANTITY_CONTEXT_RE.search(text)) and bool(_numeric_tokens(text))


def _review_item(index, block, max_text_chars):
    limit = max(1, min(max_text_chars, REVIEW_ITEM_TEXT_CAP))
    text = block["text"]
    truncated = len(text) > limit
    if truncated:
        if limit <= len(TRUNCATION_MARKER):
            text = text[:limit]
        else:
            text = text[: limit - len(TRUNCATION_MARKER)] + TRUNCATION_MARKER
    confidence = block["confidence"]
    if isinstance(confidence, (int, float)) and not isinstance(confidence, bool):
        confidence = round(confidence, 4)
    return {"index": index, "text": text, "textTruncated": truncated, "confidence": confidence}


def _build_review(blocks, max_text_chars):
    review = {"lowConfidence": [], "amountLike": [], "numericLike": [], "dateLike": [], "quantityLike": []}
    for index, block in enumerate(blocks):
        text = block["text"]
        confidence = block["confidence"]
        item = _review_item(index, block, max_text_chars)
        if isinstance(confidence, (int, float)) and not isinstance(confidence, bool):
            if confidence < LOW_CONFIDENCE_THRESHOLD:
                review["lowConfidence"].append(item)
        if _is_amount_like(text):
            review["amountLike"].append(item)
        if _is_numeric_like(text):
            review["numericLike"].append(item)
        if DATE_RE.search(text):
            review["dateLike"].append(item)
        if _is_quantity_like(text):
            review["quantityLike"].append(item)
    review["needsReview"] = bool(review["lowConfidence"] or review["amountLike"] or review["numericLike"])
    return review


def _cluster_rows(blocks):
    kept = [block for block in blocks if block.get("bbox")]
    if not kept:
        return []
    kept.sort(key=lambda block: (block["center"][1], block["center"][0]))
    heights = []
    for block in kept:
        ys = [point[1] for point in block["bbox"]]
        heights.append(max(ys) - min(ys))
    mean_height = sum(heights) / len(heights) if heights else 18.0
    threshold = max(12.0, 0.7 * mean_height)
    rows = []
    for block in kept:
        y = block["center"][1]
        if not rows or abs(y - rows[-1]["y"]) > threshold:
            rows.append({"y": y, "blocks": [block]})
        else:
            row = rows[-1]
            row["blocks"].append(block)
            row["y"] = sum(member["center"][1] for member in row["blocks"]) / len(row["blocks"])
    result = []
    for row in rows:
        result.append(sorted(row["blocks"], key=lambda block: block["center"][0]))
    return result


def _assign_row_to_columns(row, anchors):
    boundaries = [(anchors[i] + anchors[i + 1]) / 2 for i in range(len(anchors) - 1)]
    left = anchors[0] - (anchors[1] - anchors[0]) / 2
    right = anchors[-1] + (anchors[-1] - anchors[-2]) / 2
    cells = [None] * len(anchors)
    for block in row:
        x = block["center"][0]
        if x < left or x > right:
            return None
        column = sum(1 for boundary in boundaries if x >= boundary)
        text = block["text"].replace("|", "\\|")
        cells[column] = text if cells[column] is None else cells[column] + " " + text
    return ["" if cell is None else cell for cell in cells]


def _markdown_line(cells):
    return "| " + " | ".join(cells) + " |"


def _build_table(blocks):
    rows = _cluster_rows(blocks)
    if len(rows) < 2:
        return None
    widest = max(len(row) for row in rows)
    if widest < 2 or sum(1 for row in rows if len(row) >= 2) < 2:
        return None
    header = rows[0]
    if len(header) != widest:
        return None
    anchors = [block["center"][0] for block in header]
    if any(anchors[i] >= anchors[i + 1] for i in range(len(anchors) - 1)):
        return None
    lines = []
    for position, row in enumerate(rows):
        cells = _assign_row_to_columns(row, anchors)
        if cells is None:
            return None
        lines.append(_markdown_line(cells))
        if position == 0:
            lines.append(_markdown_line(["---"] * len(anchors)))
    return {"markdown": "\n".join(lines), "rowCount": len(rows), "maxColumns": widest, "note": TABLE_NOTE}


def _elapsed_ms(elapse):
    if isinstance(elapse, (int, float)) and not isinstance(elapse, bool):
        return int(round(elapse * 1000))
    return 0


def _recognition_response(texts, blocks, include_boxes, want_table, max_text_chars, elapse):
    text = "\n".join(str(item) for item in texts)
    truncated = len(text) > max_text_chars
    if truncated:
        text = text[:max_text_chars]
    response = {
        "text": text,
        "blocks": blocks if include_boxes else [],
        **_engine_fields(),
        "elapsedMs": _elapsed_ms(elapse),
        "truncated": truncated,
        "review": _build_review(blocks, max_text_chars),
    }
    if want_table:
        response["table"] = _build_table(blocks)
    return response


def _recognize(request):
    path = request.get("path")
    if path is None or path == "":
        raise RunnerError("path is required")
    with _stdout_to_stderr(), _models_offline():
        engine = _build_engine()
        result = engine(str(path), use_det=True, use_cls=True, use_rec=True)
    include_boxes = _include_boxes(request)
    want_table = _truthy(request.get("table"))
    # A negative limit would cut from the end; it returns nothing instead.
    max_text_chars = max(0, _max_text_chars(request))
    texts = _plain(getattr(result, "txts", None))
    scores = _plain(getattr(result, "scores", None))
    boxes = _plain(getattr(result, "boxes", None))
    blocks = _build_blocks(texts, scores, boxes, include_boxes or want_table)
    return _recognition_response(
        texts, blocks, include_boxes, want_table, max_text_chars, getattr(result, "elapse", None)
    )


def _write_answer(text):
    marker = os.fsencode(sys.argv[1]) if len(sys.argv) > 1 else b""
    # What the text layer holds goes first, outside the markers.
    sys.stdout.flush()
    sys.stdout.buffer.write(b"\n" + marker + text.encode("utf-8") + marker + b"\n")
    sys.stdout.buffer.flush()


def main():
    _use_utf8_streams()
    try:
        request = _read_request()
        action = request.get("action", "recognize")
        if action == "check":
            answer = _check(request)
        elif action == "recognize":
            answer = _recognize(request)
        else:
            raise RunnerError("unsupported action: {}".format(action))
    except Exception as error:
        message = MODELS_MISSING if _network_wanted else str(error)
        sys.stderr.write(json.dumps({"ok": False, "error": message}, ensure_ascii=False) + "\n")
        sys.stderr.flush()
        return MODELS_MISSING_STATUS if _network_wanted else 1
    _write_answer(json.dumps(answer, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main())
