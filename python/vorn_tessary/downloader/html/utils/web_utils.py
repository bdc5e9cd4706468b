"""Naming web pages after their URLs: a validity test, a file-name-safe form of
a URL and a unique, length-bounded file stem made from it."""
from vorn_tessary._native.downloader_html import clean_url, generate_filename_from_url, is_valid_url
