"""Ctrl-C while a loader works on a large file arrives inside the load, not
after it: the loaders and the conversion of their elements look for it."""
import pytest

from ctrl_c import ctrl_c_in_loads
from vorn_tessary.loader.csv import PandasLoader
from vorn_tessary.loader.txt import TXTLoader


# Fewer lines and records than the loaders' own reading loops count between
# two looks, so only the later stages (building the table, rendering it,
# converting the elements to Python) can see the interrupt; long enough that
# Ctrl-C arrives while they run.
@pytest.mark.parametrize("loader, name, text", [
    (TXTLoader, "big.txt", ("w" * 300 + "\n") * 60000),
    (PandasLoader, "big.csv", "a,b,c\n" + ("1," + "x" * 1000 + ",3.5\n") * 4000),
], ids=["TXTLoader", "PandasLoader"])
def test_ctrl_c_stops_a_load_of_a_large_file(tmp_path, loader, name, text):
    path = tmp_path / name
    path.write_text(text)
    assert ctrl_c_in_loads(loader(), str(path)) == "raised"
