"""ValidatorInput: one local file to validate."""
import mimetypes
import os
from typing import Any, BinaryIO, Optional

from vorn_tessary.exceptions import ValidationError


def _check(record: str, values: dict, required: dict, optional: dict) -> None:
    errors = []
    for field, kind in required.items():
        if field not in values:
            errors.append(f"{field}\n  Field required [type=missing]")
        elif kind is not None and (not isinstance(values[field], kind)
                                   or (kind is int and isinstance(values[field], bool))):
            errors.append(f"{field}\n  Input should be a valid {kind.__name__} "
                          f"[type={kind.__name__}_type, input_value={values[field]!r}]")
    for field, kind in optional.items():
        value = values.get(field)
        if value is not None and not isinstance(value, kind):
            errors.append(f"{field}\n  Input should be a valid {kind.__name__} "
                          f"[type={kind.__name__}_type, input_value={value!r}]")
    if errors:
        count = len(errors)
        raise ValidationError(f"{count} validation error{'s' if count != 1 else ''} for {record}\n"
                              + "\n".join(errors))


class ValidatorInput:
    """One local file to validate: name, lower-case extension without the dot,
    size in bytes, an open read-only binary stream and the MIME type guessed
    from the name. Validators read it and never close it."""

    name: str
    extension: str
    size: int
    file: BinaryIO
    content_type: Optional[str]

    def __init__(self, **values: Any):
        _check(type(self).__name__, values,
               {"name": str, "extension": str, "size": int, "file": None},
               {"content_type": str})
        self.name = values["name"]
        self.extension = values["extension"]
        self.size = values["size"]
        self.file = values["file"]
        self.content_type = values.get("content_type")

    @classmethod
    def from_path(cls, path: "str | os.PathLike[str]") -> "ValidatorInput":
        """Builds the record for a local file without reading its content."""
        path = os.fsdecode(path)
        name = path.rsplit("/", 1)[-1]
        size = os.stat(path).st_size
        stem_dot = name.rfind(".")
        extension = ""
        if stem_dot != -1 and name[:stem_dot].strip(".") != "":
            extension = name[stem_dot + 1:].lower()
        content_type, _ = mimetypes.guess_type(path)
        stream = open(path, "rb")
        record = cls.__new__(cls)
        record.name, record.extension, record.size = name, extension, size
        record.file, record.content_type = stream, content_type
        return record

    def close(self) -> None:
        """Closes the stream; never fails and may be called again."""
        try:
            if not self.file.closed:
                self.file.close()
        except Exception:  # noqa: BLE001 - closing never fails
            pass

    def __enter__(self) -> "ValidatorInput":
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.close()

    def __repr__(self) -> str:
        return (f"ValidatorInput(name={self.name!r}, extension={self.extension!r}, "
                f"size={self.size!r}, file={self.file!r}, content_type={self.content_type!r})")
