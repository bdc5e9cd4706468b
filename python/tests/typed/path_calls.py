# Calls as a user's typed program writes them, checked by scripts/stubtest
# with mypy against the built stubs (not collected by pytest).
from pathlib import Path

from vorn_tessary.loader.pdf import MuPDFLoader
from vorn_tessary.loader.txt import TXTLoader

elements = MuPDFLoader().load(Path("manual.pdf"))
text_file: bool = TXTLoader().is_text_file(Path("notes.txt"))
named: list = MuPDFLoader().load("manual.pdf")
