#!/usr/bin/python3
"""Writes two fictional Indonesian regulations as PDFs, for the regulation
road (examples/regulation_graph_road.py): a ministerial regulation on the
classification of records (Permen 3/2022: chapters, parts, articles, the
laws it rests on, a decree it revokes) and the regulation that amends it
(Permen 7/2025: changes, inserts and deletes articles, inserts a chapter).
The ministry, the people and the numbers are invented.

    /usr/bin/python3 examples/make_sample_regulation.py OUT_DIR

The pages are laid out by the regulation corpus generator of the tests
(testdata/regulation/generate.py) and drawn with reportlab.
"""
import os
import pathlib
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
CORPUS = ROOT / "testdata" / "regulation"

# The amending regulation is the corpus's own.
AMENDMENT_SOURCE = CORPUS / "sources" / "permen_7_2025_perubahan_klasifikasi_arsip.txt"

BASE_SOURCE = """\
---
regulation_title: "PERATURAN MENTERI URUSAN KEARSIPAN REPUBLIK INDONESIA NOMOR 3 TAHUN 2022 TENTANG KLASIFIKASI ARSIP DINAMIS"
regulation_number: "3/2022"
regulation_year: 2022
regulation_is_amendment: false
regulation_legislation_type: "Permen"
regulation_legislation_sub_type: "URUSAN KEARSIPAN"
regulation_about: "KLASIFIKASI ARSIP DINAMIS"
regulation_date: "2022-05-09"
regulation_enacted_on: "2022-05-11"
regulation_effective_date: "2022-05-11"
regulation_amends_regulations: []
regulation_revokes_regulations: ["Permen URUSAN KEARSIPAN 5/2015"]
regulation_legal_bases: ["UU 8/2019", "Perpres 88/2020"]
regulation_id: "Permen URUSAN KEARSIPAN 3/2022"
version_tag: "2022-05-11"
---
@footer jdih.urusankearsipan.contoh.id
front_matter:right SALINAN
front_matter:title PERATURAN MENTERI URUSAN KEARSIPAN
front_matter:heading REPUBLIK INDONESIA
front_matter:heading NOMOR 3 TAHUN 2022
front_matter:heading TENTANG
front_matter:heading KLASIFIKASI ARSIP DINAMIS
front_matter:heading DENGAN RAHMAT TUHAN YANG MAHA ESA
front_matter:heading MENTERI URUSAN KEARSIPAN REPUBLIK INDONESIA,
front_matter Menimbang : a. bahwa arsip dinamis instansi perlu diatur dengan pola klasifikasi yang seragam agar mudah ditemukan kembali;
front_matter b. bahwa berdasarkan pertimbangan sebagaimana dimaksud dalam huruf a, perlu menetapkan Peraturan Menteri Urusan Kearsipan tentang Klasifikasi Arsip Dinamis;
front_matter Mengingat : 1. Undang-Undang Nomor 8 Tahun 2019 tentang Kearsipan Elektronik (Lembaran Negara Republik Indonesia Tahun 2019 Nomor 71, Tambahan Lembaran Negara Republik Indonesia Nomor 6340);
front_matter 2. Peraturan Presiden Nomor 88 Tahun 2020 tentang Kementerian Urusan Kearsipan (Lembaran Negara Republik Indonesia Tahun 2020 Nomor 190);
front_matter:heading MEMUTUSKAN:
front_matter Menetapkan : PERATURAN MENTERI URUSAN KEARSIPAN TENTANG KLASIFIKASI ARSIP DINAMIS.
@page-number – {n} –
chapter_header BAB I
chapter_title KETENTUAN UMUM
article_header Pasal 1
body Dalam Peraturan Menteri ini yang dimaksud dengan:
body 1. Arsip Dinamis adalah arsip yang digunakan secara langsung dalam kegiatan pencipta arsip dan disimpan selama jangka waktu tertentu.
body 2. Klasifikasi Arsip adalah pola pengaturan arsip secara berjenjang berdasarkan fungsi dan kegiatan instansi.
body 3. Menteri adalah menteri yang menyelenggarakan urusan pemerintahan di bidang kearsipan.
article_header Pasal 2
body Peraturan Menteri ini berlaku bagi setiap unit kearsipan di lingkungan kementerian.
chapter_header BAB II
chapter_title PENYUSUNAN KLASIFIKASI
part_header Bagian Kesatu
part_title Kode Klasifikasi
article_header Pasal 3
body (1) Setiap Arsip Dinamis diberi kode klasifikasi sesuai dengan fungsi dan kegiatan yang menciptakannya.
body (2) Kode klasifikasi sebagaimana dimaksud pada ayat (1) terdiri atas kode pokok masalah, kode sub masalah, dan kode sub sub masalah.
article_header Pasal 4
body Kode klasifikasi ditetapkan oleh pimpinan unit kearsipan setelah mendapat persetujuan Menteri.
part_header Bagian Kedua
part_title Daftar Klasifikasi
article_header Pasal 5
body Daftar klasifikasi disusun dalam bentuk tabel yang memuat kode, uraian, dan keterangan.
article_header Pasal 6
body Daftar klasifikasi ditinjau paling sedikit 1 (satu) kali dalam 3 (tiga) tahun.
article_header Pasal 7
body Unit kearsipan menyampaikan daftar klasifikasi yang telah ditinjau kepada Menteri.
article_header Pasal 8
body Perubahan kode klasifikasi dicatat dalam buku register perubahan klasifikasi.
chapter_header BAB III
chapter_title PENGGUNAAN KLASIFIKASI
part_header Bagian Kesatu
part_title Pemberkasan
article_header Pasal 9
body Unit kearsipan menyusun daftar arsip berdasarkan kode klasifikasi paling lambat pada akhir tahun anggaran.
article_header Pasal 10
body Setiap berkas diberi label yang memuat kode klasifikasi dan tahun penciptaan.
part_header Bagian Kedua
part_title Pemusnahan Arsip
article_header Pasal 11
body Arsip yang telah habis masa retensinya dinilai kembali sebelum dimusnahkan.
article_header Pasal 12
body (1) Pemusnahan Arsip Dinamis dilaksanakan terhadap arsip yang telah habis masa retensinya dan tidak memiliki nilai guna.
body (2) Pemusnahan sebagaimana dimaksud pada ayat (1) dilakukan dengan cara pencacahan.
chapter_header BAB IV
chapter_title KETENTUAN PENUTUP
article_header Pasal 13
body Pada saat Peraturan Menteri ini mulai berlaku, Peraturan Menteri Urusan Kearsipan Nomor 5 Tahun 2015 tentang Pola Klasifikasi Arsip Kementerian (Berita Negara Republik Indonesia Tahun 2015 Nomor 302) dicabut dan dinyatakan tidak berlaku.
article_header Pasal 14
body Peraturan Menteri ini mulai berlaku pada tanggal diundangkan.
enactment_tail Agar setiap orang mengetahuinya, memerintahkan pengundangan Peraturan Menteri ini dengan penempatannya dalam Berita Negara Republik Indonesia.
enactment_tail:right Ditetapkan di Jakarta
enactment_tail:right pada tanggal 9 Mei 2022
enactment_tail:right MENTERI URUSAN KEARSIPAN REPUBLIK INDONESIA,
enactment_tail:right ttd.
enactment_tail:right HENDRA WIBISONO
enactment_tail Diundangkan di Jakarta
enactment_tail pada tanggal 11 Mei 2022
enactment_tail DIREKTUR JENDERAL PERATURAN PERUNDANG-UNDANGAN,
enactment_tail ttd.
enactment_tail SEKAR AYU NINGTYAS
enactment_tail:heading BERITA NEGARA REPUBLIK INDONESIA TAHUN 2022 NOMOR 118
"""


def corpus_generator():
    sys.path.insert(0, str(CORPUS))
    import generate  # noqa: E402  (the corpus layout, beside its sources)
    return generate


def write_regulations(out_dir):
    """Writes the two PDFs into `out_dir`; answers their paths, the
    regulation first and its amendment second."""
    generate = corpus_generator()
    out_dir = pathlib.Path(out_dir)
    out_dir.mkdir(parents=True, exist_ok=True)
    written = []
    with tempfile.TemporaryDirectory() as tmp:
        base = pathlib.Path(tmp) / "permen_3_2022_klasifikasi_arsip.txt"
        base.write_text(BASE_SOURCE, encoding="utf-8")
        for source in (base, AMENDMENT_SOURCE):
            _, pages, _, _ = generate.build(source)
            path = out_dir / (source.stem + ".pdf")
            generate.render_pdf(pages, path)
            written.append(path)
    return written


def main(argv):
    if len(argv) != 1:
        print("usage: make_sample_regulation.py OUT_DIR", file=sys.stderr)
        return 2
    for path in write_regulations(argv[0]):
        print(path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
