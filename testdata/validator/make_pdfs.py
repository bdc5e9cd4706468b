#!/usr/bin/python3
"""Writes pages_1.pdf, pages_100.pdf and pages_101.pdf (blank pages, built
by hand with a correct cross-reference table) and truncated.pdf (the first
half of pages_1.pdf)."""
import os


def blank_pdf(pages: int) -> bytes:
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>"]
    kids = " ".join(f"{3 + i} 0 R" for i in range(pages))
    objects.append(f"<< /Type /Pages /Kids [{kids}] /Count {pages} >>".encode())
    for _ in range(pages):
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>")
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += f"{number} 0 obj\n".encode() + body + b"\nendobj\n"
    xref = len(out)
    out += f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n".encode()
    for offset in offsets:
        out += f"{offset:010d} 00000 n \n".encode()
    out += f"trailer\n<< /Size {len(objects) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
    return bytes(out)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for pages in (1, 100, 101):
        with open(os.path.join(here, f"pages_{pages}.pdf"), "wb") as f:
            f.write(blank_pdf(pages))
    with open(os.path.join(here, "truncated.pdf"), "wb") as f:
        f.write(blank_pdf(1)[:60])


if __name__ == "__main__":
    main()
