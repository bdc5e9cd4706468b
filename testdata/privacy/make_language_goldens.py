#!/usr/bin/python3
"""Writes language_goldens.json: long English and Indonesian paragraphs
written for these tests, each with the code python3-langdetect 1.0.9 gives
it (seeded, so the answer is stable). The tests check our CLD2 detector
agrees; they need no langdetect.

    /usr/bin/python3 testdata/privacy/make_language_goldens.py
"""
import json
import os

import langdetect
from langdetect import DetectorFactory

PARAGRAPHS = [
    "The regional council met on Tuesday to discuss the new budget for public schools. Several members "
    "argued that the money set aside for repairs was not enough, because many buildings still have leaking "
    "roofs and broken windows after last winter's storms.",
    "Our customer service team answers questions by telephone and email from Monday to Friday. If you need "
    "help outside these hours, please leave a message and one of our staff will call you back on the next "
    "working day.",
    "Researchers at the university have found that children who read for at least twenty minutes every day "
    "develop a larger vocabulary and do better in mathematics, even when the books they read have nothing "
    "to do with numbers.",
    "Before you install the software, make sure that your computer has enough free disk space and that all "
    "other programs are closed. The installation usually takes about ten minutes and requires a restart "
    "when it is finished.",
    "The museum will be closed for three months while the old heating system is replaced. Visitors who have "
    "already bought tickets for an exhibition during that time can ask for their money back at the main "
    "entrance or through the website.",
    "Farmers in the northern valley say that this year's harvest is the best they have seen in a decade. "
    "The warm spring and steady rain in early summer helped the wheat grow tall, and prices at the market "
    "have stayed high.",
    "Pemerintah daerah wajib menyampaikan laporan keuangan kepada masyarakat setiap akhir tahun anggaran. "
    "Laporan tersebut harus memuat rincian pendapatan, belanja, dan pembiayaan yang disusun sesuai dengan "
    "standar akuntansi pemerintahan yang berlaku.",
    "Setiap warga negara berhak memperoleh pendidikan yang layak tanpa membedakan suku, agama, ras, dan "
    "golongan. Oleh karena itu, sekolah negeri tidak boleh memungut biaya pendaftaran dari siswa yang "
    "berasal dari keluarga kurang mampu.",
    "Rapat koordinasi antara dinas kesehatan dan rumah sakit umum membahas persiapan menghadapi musim "
    "hujan. Petugas diminta memeriksa persediaan obat, tempat tidur, dan tenaga medis agar pelayanan "
    "kepada pasien tetap berjalan dengan baik.",
    "Perusahaan wajib memberikan upah lembur kepada pekerja yang bekerja melebihi waktu kerja yang telah "
    "ditetapkan. Besarnya upah lembur dihitung berdasarkan upah bulanan dan jumlah jam kerja tambahan "
    "yang dilakukan oleh pekerja tersebut.",
    "Warga desa bergotong royong membersihkan saluran air dan memperbaiki jalan yang rusak akibat banjir "
    "minggu lalu. Kepala desa berharap kegiatan seperti ini dapat dilakukan secara rutin setiap bulan "
    "untuk menjaga kebersihan lingkungan.",
    "Kementerian menetapkan peraturan baru mengenai perizinan usaha mikro, kecil, dan menengah. Dengan "
    "aturan ini, pelaku usaha dapat mengurus izin secara daring tanpa harus datang ke kantor pelayanan "
    "dan menunggu berhari-hari.",
]


def main():
    DetectorFactory.seed = 0
    out = [{"text": text, "language": langdetect.detect(text)} for text in PARAGRAPHS]
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "language_goldens.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump({"langdetect": "1.0.9", "paragraphs": out}, f, ensure_ascii=False, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
