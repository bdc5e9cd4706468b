"""Regulation metadata extraction at the Python boundary: dates arrive as
dates, the type as its enum member (an override keeps its text), date
objects are accepted as overrides, malformed overrides raise ValueError, and
the amending-article owners are frozen records."""
import dataclasses
import datetime
import pathlib

import pytest

from vorn_tessary.parser.id_regulation import amending_article_resolver as aar
from vorn_tessary.parser.id_regulation import metadata_extractor as me
from vorn_tessary.parser.id_regulation.models import IDRegulationParserMetadata, LegislationType

TEXT = ("PERATURAN PEMERINTAH REPUBLIK INDONESIA\nNOMOR 36 TAHUN 2021\nTENTANG\nPENGUPAHAN\nMenimbang: a\n"
        "Ditetapkan di Jakarta\npada tanggal 2 Februari 2021")


def test_record_holds_dates_and_the_type_member():
    r = me.extract_regulation_metadata(TEXT, pathlib.Path("/x/PP_36_2021.pdf"))
    assert isinstance(r, IDRegulationParserMetadata)
    assert r.legislation_type is LegislationType.PP and r.regulation_id == "PP 36/2021"
    assert r.date == datetime.date(2021, 2, 2) and r.version_tag == "2021-02-02"


def test_overrides_accept_dates_and_keep_a_type_code_as_text():
    when = datetime.datetime(2021, 3, 4, 10, 0)
    r = me.extract_regulation_metadata(TEXT, "a.pdf", {"regulation_effective_date": when,
                                                      "regulation_legislation_type": "Perpres"})
    assert r.effective_date == datetime.date(2021, 3, 4) and r.version_tag == "2021-03-04"
    assert type(r.legislation_type) is str and r.legislation_type == LegislationType.PERPRES
    assert r.regulation_id == "Perpres 36/2021"
    coerced = me._coerce_overrides({"regulation_date": when, "regulation_enacted_on": "2021-01-02", "x": [1]})
    assert coerced == {"regulation_date": when, "regulation_enacted_on": datetime.date(2021, 1, 2), "x": [1]}


@pytest.mark.parametrize("overrides, message, cause", [
    ({"regulation_date": "31-12-2020"}, "Override for 'regulation_date' must be an ISO date string, got '31-12-2020'",
     "Invalid isoformat string: '31-12-2020'"),
    ({"regulation_date": 20201231}, "Override for 'regulation_date' must be an ISO date string, got 20201231", None),
    ({"regulation_year": None}, "Override for 'regulation_year' must be an int or digit string, got None", None),
    ({"regulation_is_amendment": "yes"},
     "Override for 'regulation_is_amendment' must be a bool or \"true\"/\"false\", got 'yes'", None),
])
def test_malformed_override_raises_value_error(overrides, message, cause):
    for call in (lambda: me.extract_regulation_metadata(TEXT, "a.pdf", overrides),
                 lambda: me._coerce_overrides(overrides)):
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == message
        # A date text that does not parse carries the parse failure as its cause.
        got = info.value.__cause__
        assert (type(got), str(got)) == (ValueError, cause) if cause else got is None


def test_amending_articles_are_frozen_records():
    owners = aar.resolve_amending_articles([
        "Pasal 4", "Beberapa ketentuan dalam Undang-Undang Nomor 8 Tahun 2019 tentang A diubah sebagai berikut:", "x"])
    assert owners == {1: aar.AmendingArticle("4", "UU 8/2019"), 2: aar.AmendingArticle("4", "UU 8/2019")}
    with pytest.raises(dataclasses.FrozenInstanceError):
        owners[1].host_article = "5"
