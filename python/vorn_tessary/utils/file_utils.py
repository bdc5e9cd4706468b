"""File utilities for reading and writing files and checking file paths.

Writes are atomic (a temporary file in the same folder, then a rename); a
file name that would leave its folder raises UnsafePathError.
"""
from vorn_tessary._native import utils as _utils

create_folder = _utils.create_folder
create_full_path = _utils.create_full_path
save_to_json = _utils.save_to_json
save_to_csv = _utils.save_to_csv
save_file = _utils.save_file
read_json_file = _utils.read_json_file

__all__ = ["create_folder", "create_full_path", "save_to_json", "save_to_csv", "save_file",
           "read_json_file"]
