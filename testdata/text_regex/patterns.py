"""Regulation-style patterns and text pieces shared by the differential
harness and the benchmark: the heading, boilerplate, annex, amendment, date
and citation patterns the regulation pipeline compiles, with their flags."""
import re

_NUMBER_WORDS = ("satu dua tiga empat lima enam tujuh delapan sembilan sepuluh "
                 "sebelas duabelas tigabelas empatbelas limabelas enambelas "
                 "tujuhbelas delapanbelas sembilanbelas belas puluh").split()
_NUMBER_VOCAB = "|".join(_NUMBER_WORDS)
_ORDINAL_NUMBER_WORD = (r"(?:ke)?(?:" + _NUMBER_VOCAB + r")(?:\s+(?:" + _NUMBER_VOCAB
                        + r")\b)*+")
_ORDINAL_WORD = "(?:pertama|" + _ORDINAL_NUMBER_WORD + ")"
_ARTICLE_CORE = r"Pasal\s*(\d+[A-Z]?)"
_ROMAN_CORE = r"Pasal\s+([IVXLCDM]+)"
_STRUCTURAL = (r"(?:BAB\s+[IVXLCDM]+(?-i:[A-Z])?|Bagian\s+" + _ORDINAL_WORD
               + r"(?:\s+(?-i:[A-Z]))?|Subparagraf(?:\s+(?-i:[A-Z]))?|Paragraf\s+\d+(?-i:[A-Z])?)")
_SUB_POINT = r"(?:[a-z]+[.)]|\d+\))"
_DASHES = "-\u2013\u2014\u2212"
_PAGE_NUMBER = "[" + _DASHES + r"]\s*\d+\s*[" + _DASHES + "]"
_PREVIEW = (r"(?:\(\d+[a-z]?(?:\) ?| )|(?:\d+\.|[IVXLCDM]+\.|[A-Za-z]\.) ?)?(?:[^\W\d_][\w/-]*|"
            r"(?:Rp ?)?\d+(?:[.,]\d+)*(?: \([^\W\d_]+(?: [^\W\d_]+){0,3}\))?)"
            r"(?: [^\W_][\w/-]*| ?\(\d+[a-z]?\)?)? ?:? ?(?:\. ?\. ?\.|\u2026)")
_ANNEX_NUMBER = r"(?P<number>(?:[IVXLCDM]+|\d+)(?:\.[A-Za-z0-9]+)?)\b"
_LEAD_WORDS = (r"(?:Ketentuan|Pasal|Bagian|BAB|Bab|Paragraf|Di\s*antara|Setelah|Judul|"
               r"Penjelasan|Lampiran)")
_GROUP_TARGET = (r"(?:BAB\s+(?P<chapter>[IVXLCDM]+)|Bagian\s+(?P<part>" + _ORDINAL_WORD
                 + r")|Subparagraf\s+(?P<subparagraph>\d+)|Paragraf\s+(?P<paragraph>\d+))\b")
_CITED_TYPE = r"(?:Peraturan|Undang-Undang|Keputusan|Instruksi|Surat\s+Edaran|Ketetapan)"
_CITED_NUMBER = r"(?:[A-Z]+[-.])?\d+(?:\s*/\s*[\w.]+)*"
_QUALIFIER = r"(?:\s+[A-Za-z]{2,4}\.)?"
_STOPS = "DENGAN RAHMAT|MENIMBANG|MENGINGAT|MEMUTUSKAN|PRESIDEN REPUBLIK INDONESIA,"
_SCOPE_UNIT = (r"(?:Pasal\s+(?P<pasal_num>\d+[A-Z]?|[IVXLCDM]+)|ayat\s*\(\s*\d+\s*\)|"
               r"huruf\s+[A-Za-z]{1,3}|angka\s+(?:\d+|[IVXLCDM]+)|(?P<scope_anchor>Subbagian|"
               r"Subparagraf|Bagian|Bab|Paragraf|Lampiran)(?:\s+(?:Ke\w+|[IVXLCDM]+|\d+))?)")


def _formula(word):
    return (r"(?m)(?:^|[.;][ \t]+)[ \t]*" + word + r"[ \t]+di[ \t]+(?!dalam\b)[^\r\n]+?"
            r"(?:\r?\n[ \t]*){0,2}pada[ \t]+tanggal (\d{1,2}) (\w+) (\d{4})")


I, M, S = re.IGNORECASE, re.MULTILINE, re.DOTALL

# (pattern, flags)
CATALOGUE = [
    ("^" + _ARTICLE_CORE + "$", 0),
    ("^" + _ARTICLE_CORE + r"\b", 0),
    ("^" + _ARTICLE_CORE + r"\b(?!\s+(?:ayat|huruf|angka)\b|[.;,\u2026]|\s+[.;,\u2026]|\s+\.{2,}|\s+[a-z])", 0),
    (r"(?m)(?=^Pasal\s+\d+[A-Z]?(?!\s+ayat)\b)", 0),
    (r"(?P<title>" + _STRUCTURAL + r"(?P<title_body>(?:\s.*?\S)?))\s+(?P<pasal>Pasal[ \t]+\d+[A-Z]?)", I | S),
    ("^" + _ROMAN_CORE + "$", 0),
    (r"^Pasal\s+([IVXLCDM]+)\s+Angka\s+(\d+)$", I),
    (r"^Angka\s+(\d+)[\s.]*$", 0),
    (r"^Angka\s+(\d+)[\s.]*([^\s.].*)$", S),
    (r"^BAB\s+([IVXLCDM]+)(?:\s+(.+))?", 0),
    (r"^Bagian\s+(?P<part_number>" + _ORDINAL_WORD + r")(?:\s+(?!(?-i:[a-z]))(?P<title>.+))?$", I),
    (r"^Paragraf\s+(\d+)(?:\s+(\S.*))?$", 0),
    (r"^SURAT EDARAN\b.*NOMOR", I | S),
    (r"^(\d+)\.\s", 0),
    ("^" + _SUB_POINT + r"\s", 0),
    (r";\s*(?:dan|atau)\s+(?=" + _SUB_POINT + r"\s)", I),
    (r"^MEMUTUSKAN[\s:]*$", I),
    (r"^(?:Menetapkan\s*:\s*)?(?P<clause_number>" + _ORDINAL_WORD + r")(?:\s*:.*)?$", I | S),
    (r"(?:meng|di)instruksikan\s*:\s*$", I),
    (r"^(?:UNTUK\s+)?(?P<instruction_number>" + _ORDINAL_WORD + r")(?:\s*:.*)?$", I | S),
    (_PAGE_NUMBER, 0),
    ("^" + _PAGE_NUMBER + r"\s*", 0),
    (r"PRESIDEN\s+REPUBLIK\s+INDONESIA(?:\s+" + _PAGE_NUMBER + ")?", 0),
    (r"(?:Scanned|Digitised|Digitized|Dipindai)\s+(?:by|with|using|dengan|oleh)\s+[a-z][\w.\- ]{0,24}", I),
    (r"SK ?No\.? ?\d+ ?[A-Z]?\.?", I),
    (r"^\[image_[^\]]+\]$", 0),
    (_PREVIEW, 0),
    (r"^(?:SALINAN\s+)?(?:LAMPIRAN|PENJELASAN|BAB|Pasal|Bagian|Paragraf|Subparagraf|Angka|Ayat|Huruf)\b", I),
    (r"^(?:Kepada(?:\s+Yth\.?)?|Yth\.|Mengingat)\s*:?\s*(?=\d+\.\s|$)", I),
    (r"PASAL\s+DEMI\s+PASAL", I),
    (r"^(?:SALINAN\s+)?LAMPIRAN(?:\s+" + _ANNEX_NUMBER + r")?\s*$", I),
    (r"^(?:SALINAN\s+)?LAMPIRAN(?:\s+" + _ANNEX_NUMBER + r")?\s+(?:PERATURAN|UNDANG-UNDANG|KEPUTUSAN|INSTRUKSI|SURAT\s+EDARAN|KETETAPAN)\b.*\bNOMOR\b", I | S),
    (r"^(?:SALINAN\s+)?LAMPIRAN\b(?:\s+" + _ANNEX_NUMBER + r")?+(?!\s+(?:INI|YANG|SEBAGAIMANA|MERUPAKAN)\b)(?!$)", I),
    (r"^(Agar setiap orang mengetahuinya|Ditetapkan di|Dikeluarkan di|Diundangkan di)", I),
    (r"\b(diubah|disisipkan|ditambahkan|dihapus)\b", I),
    (r"^\d+\.[\s.]*" + _LEAD_WORDS + r"\b", 0),
    (r"\bPasal\s+(?:\d+[A-Z]?|[IVXLCDM]+)\b|\bBAB\s+[IVXLCDM]+\b|\b(?:Bagian|Subbagian)\s+(?:Ke\w+|[IVXLCDM]+|\d+)\b|\b(?:Paragraf|Subparagraf)\s+\d+\b", I),
    (r"^\s*\d+\s*(?:\([^)]*\)\s*)?(?:Bagian|BAB|Paragraf)\b", I),
    (r"^\d+\.[\s.]*Judul\s+" + _GROUP_TARGET, I),
    (r"\bdalam\s+" + _GROUP_TARGET, I),
    (r"^(\d+)\.[^.]*\btetap\b", I),
    (r"\bPasal\s+(\d+[A-Z]?)\b", 0),
    (r"(?:Undang\s*-\s*Undang|Peraturan|Instruksi|Keputusan)[^:]*?Nomor\s+\S+\s+Tahun\s+\d{4}", I),
    (r"\b(?:diubah|dihapus|disisipkan|ditambahkan)\b(?:[^:]*?\bsebagai\s+berikut\b)?\s*:\s*$", I),
    (r"LEMBARAN\s*NEGARA\s*REPUBLIK\s*INDONESIA\s*TAHUN\s*[0-9]{4}\s*NOMOR\s*[0-9]+\b|TAMBAHAN\s*LEMBARAN\s*NEGARA\s*REPUBLIK\s*INDONESIA\s*NOMOR\s*[0-9]+\b", 0),
    (r"NOMOR(?:\s*:\s*|\s+)((?:[A-Z]+\s*-\s*)?\d+(?:\s*/\s*[\w.]+)*)", I),
    (r"NOMOR\s+(?-i:([A-Z]{1,5}\.?\s+\d+[A-Z]?))\s+TAHUN\s+(\d{4})", I),
    (r"NOMOR\s+(\d+)" + _QUALIFIER + r"\s+TAHUN\s+(\d{4})", I),
    (r"\b(20\d{2}|19\d{2})\b", 0),
    (r"(?:UNDANG-UNDANG|PERATURAN|SURAT EDARAN|KEPUTUSAN|INSTRUKSI MENTERI|INSTRUKSI PRESIDEN)(?:(?!" + _STOPS + ").)+", I | S),
    (r"(?i)TENTANG\s+((?:(?!" + _STOPS + r")[\s\S])+)", 0),
    (r"^\s*PERUBAHAN(?:\s+\w+){0,2}?\s+ATAS\b", I),
    (r"^\s*PENETAPAN\b.*MENJADI\s+UNDANG", I),
    (r"(?i)Mengingat\s*:\s*((?:(?!MEMUTUSKAN)[\s\S])+)", 0),
    (r"(?m)(?=^\d+\.\s)", 0),
    (r"dicabut\s+dan\s+dinyatakan\s+tidak\s+berlaku", I),
    (r"\b(?P<type>" + _CITED_TYPE + r"[\w\s-]{0,120}?)\s+Nomor\s+(?P<number>" + _CITED_NUMBER + ")" + _QUALIFIER + r"(?:\s+Tahun\s+(?P<year>\d{4}))?", I),
    (r"(?m)(?:^|(?<=[:;])\s*)([a-z]+)[.)]\s+(?:" + _CITED_TYPE + r"|Paragraf|Subparagraf|Lampiran|Bab|Bagian|Pasal)\b", I),
    (_SCOPE_UNIT + "$", I),
    (r"(?:sampai\s+dengan|dan\s*/\s*atau|serta|\bdan\b|,|;)$", I),
    (r"Pasal\s+(?:\d+[A-Z]?|[IVXLCDM]+)\b.*\bsepanjang\b|,\s*sepanjang\b", I),
    (r"(?P<opener>beberapa\s+ketentuan\s+dalam)|(?P<verb>(?m:^)[ \t]*mengubah\s+(?=" + _CITED_TYPE + "))", I),
    (r"(?m)^\s*\d+\.\s", 0),
    (r"(?m)^" + _ROMAN_CORE + r"\s*$", 0),
    (_formula("Ditetapkan"), I),
    (_formula("Diundangkan"), I),
    (r"(?:mulai|ini) berlaku pada tanggal (?:(\d{1,2}) (\w+) (\d{4})|(diundangkan)|(ditetapkan|dikeluarkan))", I),
    (r"(?m)^(\(\d+[a-z]?\))\s*", 0),
    (r"\bPasal\s+(\d+[A-Z]?)\s+ayat\s+\((\d+[a-z]?)\)", I),
    (r"\bPasal\s+(\d+[A-Z]?)(?!\s+ayat\b)", I),
    (r"(?:dan|,|atau|serta)\s+ayat\s+\((\d+[a-z]?)\)", I),
    (r"\b(?:PPh|Pajak\s+Penghasilan)\s+$", I),
    (r"\d+", 0),
]

# Text pieces of regulations that the patterns above read.
SNIPPETS = [
    "Pasal 5", "Pasal 5A", "Pasal5", "Pasal 5 ayat (1)", "pasal 5", "PASAL 5", "Pasal 5b",
    "Pasal 5 (1) Setiap orang", "Pasal 21 Ayat (1) Setiap", "Pasal 5 Huruf a", "Pasal 5.",
    "Pasal 5, Pasal 6", "Pasal 5 dan Pasal 6", "Pasal 5 . . .", "Pasal 5 \u2026", "Pasal 26",
    "Pasal 8 ayat (1) dirujuk", "lihat Pasal 9", "BAB II KETENTUAN UMUM Pasal 2", "BAB IIA Pasal 3",
    "Subparagraf 1 Umum Pasal 3", "Pasal I", "Pasal II", "Pasal IV ", "PASAL I ANGKA 5",
    "pasal ii angka 12", "Angka 3", "Angka 3.", "Angka 3 . . .", "Angka 3. Cukup jelas.",
    "Angka 15 Pasal 49", "BAB I", "BAB XIV  KETENTUAN PIDANA", "BAB IV\nKETENTUAN", "BAB IVA",
    "Bagian Kesatu", "Bagian Kedua Belas Ketentuan Peralihan", "Bagian Ketiga Puluh Satu",
    "Bagian Keduabelas", "BAGIAN KEDUA", "Bagian Pertama", "Bagian Satu", "Bagian kedua ini",
    "Bagian Kedua dan Ketiga", "Paragraf 2 Perizinan", "Paragraf 2A", "Paragraf 2  ",
    "3. Dalam rangka", "3.\tisi", "3.1 Dalam", "a. huruf", "b) huruf", "1) angka", "aa. x", "A. x",
    "isi pertama; dan b. isi kedua", "isi; atau 2) isi", "isi;dan b. isi", "isi; serta c. isi",
    "Demikian Surat Edaran ini", "Demikianlah", "MEMUTUSKAN:", "MEMUTUSKAN :", "MEMUTUSKAN: Menetapkan",
    "KESATU", "KESATU : Menetapkan pedoman", "KESATU:isi", "Menetapkan : KESATU : isi",
    "KEDUA PULUH SATU: isi", "PERTAMA:", "KESATU Menetapkan", "KE SATU", "MENGINSTRUKSIKAN :",
    "DIINSTRUKSIKAN:", "untuk menginstruksikan:", "UNTUK KESATU : isi", "Untuk : KESATU",
    "- 2 -", "\u2013 12 \u2013", "-2-", "\u20143\u2014", "\u22124\u2212", "- 2 - Pasal 5",
    "PRESIDEN REPUBLIK INDONESIA", "PRESIDEN REPUBLIK INDONESIA,", "Dipindai dengan aplikasi",
    "scanned with x", "SK No. 123456 A.", "SKNo123456", "sk no 5", "SK No 1 ab", "[image_3]",
    "[image_p2_01]", "[IMAGE_3]", "b. dalam . . .", "a.Setiap . . .", "(2) Setiap . . .",
    "II. Umum ...", "Menteri : . . .", "12 . . .", "3. Ketentuan \u2026",
    "Rp 5.000.000 (lima juta rupiah) . . .", "(3)...", "edisi juni 2012 - 12 -", "SALINAN LAMPIRAN I",
    "PENJELASAN", "Huruf a", "Tembusan:", "Kepada Yth.:", "Yth. 1. Menteri", "Mengingat bahwa",
    "II. PASAL DEMI PASAL", "PASAL\nDEMI PASAL", "LAMPIRAN", "LAMPIRAN I.A", "LAMPIRAN 2.1",
    "Lampiran ii", "LAMPIRAN I FORMULIR", "LAMPIRAN IA", "LAMPIRAN PERATURAN MENTERI KEUANGAN NOMOR 5 TAHUN 2020",
    "LAMPIRAN I\nPERATURAN PEMERINTAH\nNOMOR 5", "LAMPIRAN ini merupakan bagian", "LAMPIRAN: x",
    "Ditetapkan di Jakarta", "DIUNDANGKAN DI JAKARTA", "LEMBARAN NEGARA REPUBLIK INDONESIA TAHUN 2020 NOMOR 5",
    "1. Ketentuan Pasal 5 diubah", "12.", "1 . x", "Di antara Pasal 5 dan Pasal 6 disisipkan 1 (satu) pasal",
    "2.  Di antara Pasal 5", "3. . Pasal 7 dihapus", "4.Diantara", "5. ketentuan", "7. Ketentuannya",
    "ketentuan dalam pasal 5a diubah", "1 (satu) Bagian", "2 (dua) BAB", "3. Judul BAB V diubah",
    "3. Judul Bagian Kedua diubah", "3. judul bab v", "Ketentuan Paragraf 2 dalam Bagian Kedua dalam BAB III diubah",
    "4. Ketentuan Pasal 5 tetap.", "4. Pasal 5. tetap", "yakni Pasal 6A",
    "Tambahan Lembaran Negara Nomor 6", "Putusan Mahkamah Konstitusi Nomor 91/PUU-XVIII/2020",
    "TAMBAHAN LEMBARAN NEGARA REPUBLIK INDONESIA NOMOR 6573", "NOMOR 21/9/PBI/2019", "NOMOR: 1/SEOJK.03/2020",
    "Nomor PER-5/MEN/2010", "NOMOR 112 /PMK.03/ 2022", "NOMOR 36 TAHUN 2021", "NOMOR KEP.5/2020",
    "NOMOR PM 6 TAHUN 2025", "Nomor KEP. 12A Tahun 2019", "NOMOR I TAHUN 2025", "Nomor 5 Prp. Tahun 1960",
    "21/2021", "12021", "PERATURAN MENTERI KEUANGAN\nREPUBLIK INDONESIA\nNOMOR 5 TAHUN 2020\nTENTANG X\nDENGAN RAHMAT TUHAN",
    "tentang pajak MENIMBANG : a.", "Mengingat : 1. UUD 1945;\n2. UU 1/2020;\nMEMUTUSKAN:",
    "PERUBAHAN ATAS UNDANG-UNDANG", "PERUBAHAN KEDUA ATAS", "Perubahan Ketiga Atas",
    "PERUBAHAN KEEMPAT DAN KELIMA ATAS", "PENETAPAN PERATURAN PEMERINTAH PENGGANTI UNDANG-UNDANG NOMOR 1 TAHUN 2020 MENJADI UNDANG-UNDANG",
    "dicabut dan dinyatakan tidak berlaku", "Peraturan Pemerintah Nomor 20 Tahun 1994 tentang X",
    "Peraturan Direktur Jenderal Nomor PER-3/PJ/2025", "Keputusan Menteri Nomor KEP.12/2020",
    "dicabut:\na. Peraturan Pemerintah Nomor 1 Tahun 2000; b. Peraturan Menteri Nomor 2 Tahun 2001;\nc) Pasal 5 Undang-Undang X",
    "Pasal 285 ayat (2) huruf a angka 1", "Pasal 285 ayat (2), ayat (3), dan ayat (4)", "Bab IV", "Lampiran I",
    "x sampai dengan", "x dan/atau", "candan", "Pasal 245 sepanjang terkait dengan Pajak Daerah",
    "tentang A, sepanjang mengenai X", "Beberapa ketentuan dalam Undang-Undang Nomor 1 Tahun 2020 diubah\n  mengubah Peraturan Pemerintah Nomor 5\nuntuk mengubah Peraturan X\nmengubah ketentuan",
    "Pasal I\nisi\nPasal II  \nPasal III isi\npasal IV", "Ditetapkan di Jakarta\npada tanggal 5 Januari 2021",
    "berlaku. Ditetapkan di Jakarta pada tanggal 5 Januari 2021", "Ditetapkan di dalam rapat pada tanggal 5 Januari 2021",
    "DITETAPKAN DI JAKARTA PADA TANGGAL 5 JANUARI 2021", "Peraturan ini mulai berlaku pada tanggal diundangkan.",
    "Keputusan ini mulai berlaku pada tanggal dikeluarkan", "mulai berlaku pada tanggal 1 Januari 2022",
    "(1) Setiap orang.\n(2) Ketentuan (3) ini\n(2a) Tambahan", "sebagaimana dimaksud dalam Pasal 5 ayat (1) dan ayat (3)",
    "pasal 5a AYAT (2b)", "Pasal 7 ayatnya", "Pasal 12 ayat (1)", "Pasal 5 ayat (1), ayat (2) serta ayat (3)",
    "dipotong PPh ", "Pajak Penghasilan  ", "PPh Pasal", "Pasal 1\u00a0Ayat", "Pasal\u30005",
    "BAB\u2003II", "Pasal\x1c5", "Pasal \u0663\u0664", "\u0130stanbul Pasal 1", "pasal \u0131", "PAS\u017fAL 5",
]
