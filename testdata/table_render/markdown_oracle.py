"""Markdown tables as our renderer writes them, made with pandas 1.5.3 and
tabulate 0.8.9 (Debian's python3-pandas and python3-tabulate, without
wcwidth): DataFrame.to_markdown with tabulate's own alignment (the row
numbers and every column whose cells all read as numbers decimal-aligned and
flush right, other columns flush left) and "|" inside a cell written "\\|",
but every cell printed as its own text: where pandas would print a number
anew ("1.50" as 1.5, "1234567.5" as 1.23457e+06, "007" in a column of
decimals as 7), the cell keeps its characters, without the white space
around it.

    from markdown_oracle import to_markdown, pandas_prints_anew
"""
import contextlib

import pandas as pd
import tabulate

assert pd.__version__ == "1.5.3", pd.__version__
assert tabulate.__version__ == "0.8.9", tabulate.__version__
# With wcwidth installed tabulate measures East Asian characters as two
# columns; our tables count code points.
assert not tabulate.WIDE_CHARS_MODE

_format = tabulate._format


def _own_text(val, valtype, floatfmt, missingval="", has_invisible=True):
    if valtype is float and isinstance(val, str):
        return val.strip()
    return _format(val, valtype, floatfmt, missingval, has_invisible)


@contextlib.contextmanager
def _cells_as_their_own_text():
    tabulate._format = _own_text
    try:
        yield
    finally:
        tabulate._format = _format


def escaped(df):
    """The frame with "|" written "\\|" in its column names and cells."""
    out = df.copy()
    out.columns = [c.replace("|", "\\|") if isinstance(c, str) else c for c in df.columns]
    return out.applymap(lambda v: v.replace("|", "\\|") if isinstance(v, str) else v)


def own_text_markdown(df, index=True):
    """df.to_markdown(index=index) with each cell its own text ("|" as is)."""
    with _cells_as_their_own_text():
        return df.to_markdown(index=index)


def to_markdown(df, index=True):
    """The table as ours writes it; checked to be pandas' own text wherever
    pandas prints no cell anew."""
    ours = own_text_markdown(escaped(df), index)
    if not pandas_prints_anew(df):
        assert ours == pandas_markdown(df, index), (ours, pandas_markdown(df, index))
    return ours


def pandas_prints_anew(df):
    """Whether pandas' to_markdown would print some cell of `df` otherwise
    than its own text: a cell of a column of decimals whose text is not the
    shortest form of its value (or no number at all)."""
    for column in range(df.shape[1]):
        values = list(df.iloc[:, column])
        if tabulate._column_type(values) is not float:
            continue
        for v in values:
            if not isinstance(v, str):
                continue
            try:
                if format(float(v), "g") != v:
                    return True
            except ValueError:
                return True
    return False


def pandas_markdown(df, index=True):
    """What pandas itself prints (numbers printed anew)."""
    return escaped(df).to_markdown(index=index)
