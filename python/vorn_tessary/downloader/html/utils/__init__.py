"""URL helpers of the HTML downloaders."""
from vorn_tessary.downloader.html.utils.web_utils import clean_url, generate_filename_from_url, is_valid_url
