#!/usr/bin/python3
"""Writes three made-up equipment manuals as PDFs (reportlab) and the
question set that asks about them.

Each manual reads like a real one: a title page, chapters, numbered
sections of prose that share much of their vocabulary with the other
manuals, a running header (manual and chapter) and footer (page number),
parameter tables, configuration code blocks and an index of terms with
their pages at the end. Every question is answered by one sentence (or one
table row) of one manual; the file and the page where that sentence was
drawn are recorded while the PDF is laid out.

    /usr/bin/python3 testdata/ranking/make_manuals.py OUT_DIR
        writes OUT_DIR/<manual>.pdf and prints the questions as JSON
    /usr/bin/python3 testdata/ranking/make_manuals.py OUT_DIR --write-questions
        also rewrites testdata/ranking/questions.json (commit it)

The same run gives the same files: layout and filler text are seeded.
"""
import json
import os
import pathlib
import random
import sys

from reportlab.lib.pagesizes import A4
from reportlab.lib.styles import ParagraphStyle
from reportlab.lib.units import mm
from reportlab.platypus import (BaseDocTemplate, Frame, KeepTogether, PageBreak, PageTemplate, Paragraph,
                                Preformatted, Spacer, Table, TableStyle)

HERE = pathlib.Path(__file__).resolve().parent
QUESTIONS = HERE / "questions.json"

BODY = ParagraphStyle("body", fontName="Helvetica", fontSize=10, leading=13, spaceAfter=6,
                      allowWidows=0, allowOrphans=0)
H1 = ParagraphStyle("h1", fontName="Helvetica-Bold", fontSize=17, leading=21, spaceBefore=8,
                    spaceAfter=8)
H2 = ParagraphStyle("h2", fontName="Helvetica-Bold", fontSize=12.5, leading=15, spaceBefore=6,
                    spaceAfter=4)
TITLE = ParagraphStyle("title", fontName="Helvetica-Bold", fontSize=24, leading=30, spaceAfter=14)
CODE = ParagraphStyle("code", fontName="Courier", fontSize=8.5, leading=10.5, spaceAfter=8,
                      leftIndent=6 * mm)
INDEX = ParagraphStyle("index", fontName="Helvetica", fontSize=9, leading=11.5)

# Manual -> (title, [(chapter, [(section, [paragraph, ...]), ...], table), ...]).
# A paragraph is a text, a ("fact", id, text, question) tuple, or a
# ("code", text) tuple. A table is a list of rows; a row whose first cell is
# a ("fact", id, question) tuple answers that question.
MANUALS = {
    "px40_pump_station": ("Tidewater PX-40 Pump Station: Operator Manual", [
        ("1 Installation", [
            ("1.1 Site preparation", [
                ("fact", "px-slab", "The concrete base slab must cure for at least 28 days before the pump frame is anchored to it.",
                 "How long must the concrete slab cure before the pump is anchored?"),
            ]),
            ("1.2 Piping connections", [
                ("fact", "px-flange", "Flange bolts on the discharge line are tightened crosswise to 85 newton metres.",
                 "What torque do the discharge flange bolts get?"),
                ("code", "discharge.flange.torque_nm   = 85\ndischarge.flange.pattern     = crosswise"),
            ]),
            ("1.3 Electrical supply", [
                ("fact", "px-supply", "The station needs a 400 volt three-phase supply protected by a 63 ampere breaker.",
                 "Which breaker protects the station's three-phase supply?"),
            ]),
        ], [["Parameter", "Value", "Unit"], [("fact", "px-flow", "What is the rated flow of the PX-40?"), "Rated flow 140", "litres per second"],
            ["Rated head", "32", "metres"], ["Motor power", "75", "kW"]]),
        ("2 Priming and start-up", [
            ("2.1 Priming the pump", [
                ("fact", "px-prime", "Open the vent cock on the volute and run the vacuum primer until water shows in the sight glass.",
                 "How do I prime the pump before the first start?"),
                ("code", "primer.timeout_s = 45\nprimer.retry    = 2"),
            ]),
            ("2.2 First start", [
                ("fact", "px-rotation", "Check the direction of rotation by bumping the motor for one second with the discharge valve closed.",
                 "How is the direction of rotation checked?"),
            ]),
        ], None),
        ("3 Maintenance", [
            ("3.1 Intake strainer", [
                ("fact", "px-strainer", "Clean the intake strainer every 250 operating hours, or sooner when the suction gauge drops below minus 0.4 bar.",
                 "How often should the intake strainer be cleaned?"),
            ]),
            ("3.2 Bearings", [
                ("fact", "px-grease", "Regrease the motor bearings with lithium complex grease every six months, 20 grams per bearing.",
                 "Which grease is used for the motor bearings and how much?"),
            ]),
            ("3.3 Mechanical seal", [
                ("fact", "px-seal", "A mechanical seal that drips more than ten drops a minute must be replaced.",
                 "When does the mechanical seal have to be replaced?"),
            ]),
        ], [["Task", "Interval", "Crew"], ["Strainer inspection", "weekly", "operator"],
            [("fact", "px-impeller", "How often is the impeller inspected for wear?"), "Impeller wear check yearly", "fitter"],
            ["Seal inspection", "monthly", "operator"]]),
        ("4 Alarms and faults", [
            ("4.1 Dry-run alarm", [
                ("fact", "px-dryrun", "Alarm code E17 means the dry-run probe has been uncovered for more than five seconds; the pump stops at once.",
                 "What does alarm code E17 mean?"),
            ]),
            ("4.2 Overcurrent", [
                ("fact", "px-overcurrent", "After an overcurrent trip wait fifteen minutes for the motor to cool before pressing reset.",
                 "How long do I wait after an overcurrent trip before resetting?"),
            ]),
        ], None),
    ]),
    "kr7_field_radio": ("Kestrel KR-7 Field Radio: User Handbook", [
        ("1 Getting started", [
            ("1.1 Battery pack", [
                ("fact", "kr-charge", "A flat battery pack charges fully in three and a half hours on the desk charger.",
                 "How long does the battery pack take to charge?"),
            ]),
            ("1.2 Antenna", [
                ("fact", "kr-antenna", "Screw the whip antenna in finger tight; a wrench cracks the insulator in the antenna base.",
                 "Can I use a wrench to tighten the antenna?"),
            ]),
        ], [["Parameter", "Value", "Unit"], [("fact", "kr-power", "What is the transmit power of the KR-7?"), "Transmit power 5", "watts"],
            ["Frequency range", "136 to 174", "MHz"], ["Weight", "640", "grams"]]),
        ("2 Channels", [
            ("2.1 Programming channels", [
                ("fact", "kr-program", "Hold the MENU and LAMP keys together for three seconds to enter channel programming mode.",
                 "How do I enter channel programming mode?"),
                ("code", "channel 12\n  rx 156.600\n  tx 156.600\n  tone 88.5"),
            ]),
            ("2.2 Scanning", [
                ("fact", "kr-scan", "The scan list holds at most 16 channels and skips a busy channel after four seconds.",
                 "How many channels can the scan list hold?"),
            ]),
            ("2.3 Squelch", [
                ("fact", "kr-squelch", "Set the squelch to level 3 in a quiet area; higher levels cut off weak stations.",
                 "What squelch level should be used?"),
            ]),
        ], None),
        ("3 Care and storage", [
            ("3.1 Water and dust", [
                ("fact", "kr-water", "The radio survives immersion in one metre of fresh water for thirty minutes when the side cover is closed.",
                 "Is the radio waterproof, and how deep?"),
            ]),
            ("3.2 Long-term storage", [
                ("fact", "kr-storage", "For storage longer than a month, leave the battery pack at half charge and remove it from the radio.",
                 "How should the battery be stored for a long time?"),
            ]),
        ], [["Symptom", "Cause", "Remedy"], ["No sound", "volume at zero", "turn up volume"],
            [("fact", "kr-beep", "What do three short beeps at power-on mean?"), "Three short beeps: battery low", "charge the pack"],
            ["Garbled audio", "wrong tone", "check channel tone"]]),
        ("4 Troubleshooting", [
            ("4.1 Factory reset", [
                ("fact", "kr-reset", "A factory reset is done by holding the PTT and MONI keys while switching the radio on.",
                 "How do I do a factory reset of the radio?"),
            ]),
            ("4.2 Range", [
                ("fact", "kr-range", "Over open water two radios reach about eight kilometres; among buildings expect one to two.",
                 "What range can I expect between two radios?"),
            ]),
        ], None),
    ]),
    "gc3_greenhouse_controller": ("Verdant GC-3 Greenhouse Controller: Installation and Service Guide", [
        ("1 Mounting", [
            ("1.1 Enclosure", [
                ("fact", "gc-height", "Mount the controller enclosure 1.5 metres above the floor, away from the misting nozzles.",
                 "At what height is the controller mounted?"),
            ]),
            ("1.2 Sensor cables", [
                ("fact", "gc-cable", "Sensor cables may run at most 50 metres; longer runs need the RS-485 repeater module.",
                 "How long can a sensor cable be?"),
            ]),
        ], [["Parameter", "Value", "Unit"], [("fact", "gc-relays", "How many relay outputs does the GC-3 have?"), "Relay outputs 8", "channels"],
            ["Supply voltage", "24", "V AC"], ["Operating temperature", "0 to 50", "degrees Celsius"]]),
        ("2 Climate control", [
            ("2.1 Vent opening", [
                ("fact", "gc-vent", "Roof vents open in 10 percent steps once the air temperature is 2 degrees above the day set point.",
                 "When do the roof vents start to open?"),
                ("code", "vent.step_percent   = 10\nvent.open_above_c   = 2.0\nvent.wind_close_ms  = 12"),
            ]),
            ("2.2 Wind protection", [
                ("fact", "gc-wind", "All vents close when the wind speed stays above 12 metres per second for one minute.",
                 "At what wind speed do the vents close?"),
            ]),
            ("2.3 Humidity", [
                ("fact", "gc-mist", "Misting starts when relative humidity falls below 60 percent during the day.",
                 "When does misting start?"),
            ]),
        ], None),
        ("3 Irrigation", [
            ("3.1 Watering programmes", [
                ("fact", "gc-programs", "The controller stores up to 24 watering programmes, each with up to six start times.",
                 "How many watering programmes can be stored?"),
            ]),
            ("3.2 Fertiliser dosing", [
                ("fact", "gc-ec", "Fertiliser dosing stops when the drain water conductivity exceeds 3.5 millisiemens per centimetre.",
                 "When does fertiliser dosing stop?"),
            ]),
        ], [["Input", "Sensor", "Range"], ["Air temperature", "PT1000", "-20 to 60"],
            [("fact", "gc-co2", "Which sensor measures CO2?"), "CO2 sensor NDIR", "0 to 2000 ppm"],
            ["Light", "silicon cell", "0 to 2000 W/m2"]]),
        ("4 Service", [
            ("4.1 Calibration", [
                ("fact", "gc-calibrate", "Calibrate the humidity sensor every spring against the reference hygrometer in the service kit.",
                 "How often is the humidity sensor calibrated?"),
            ]),
            ("4.2 Backup battery", [
                ("fact", "gc-backup", "The backup cell keeps the clock and programmes for ten years; replace it with a CR2032 coin cell.",
                 "Which battery keeps the programmes and clock?"),
            ]),
            ("4.3 Firmware", [
                ("fact", "gc-firmware", "To update the firmware copy the file to a USB stick, insert it and hold the SET key during power-up.",
                 "How is the firmware updated?"),
            ]),
        ], None),
    ]),
}

# Shared vocabulary for the filler prose: every manual talks about
# filters, pressure, resets, cables and batteries, as real ones do.
FILLER = [
    "The operator keeps a written log of every check, reading and repair.",
    "Switch the unit off and isolate it before any cover is removed.",
    "Check cables, seals and filters for wear at each visit and replace parts that are damaged.",
    "Readings outside the normal range are reported to the service contact the same day.",
    "A reset clears the alarm list but not the stored settings or the service counters.",
    "Use only spare parts from the supplier; other parts void the warranty.",
    "Pressure, temperature and battery state are shown on the display in turn.",
    "Keep the manual with the equipment so that every shift can refer to it.",
    "Tighten fasteners evenly and check them again after the first week of service.",
    "Clean the housing with a damp cloth; solvents damage the seals and labels.",
    "The service interval depends on the site; dusty or wet sites need more frequent checks.",
    "When in doubt, stop the equipment and ask a qualified technician.",
    "How often a part is inspected is set in the maintenance table of its chapter.",
    "The display shows the time of the last reset and the number of starts since then.",
    "Water on the terminals or cables causes faults that are hard to find later.",
    "A low battery is shown by a flashing symbol and, after a while, by a short beep.",
    "Record the supply voltage and the current drawn after every repair.",
    "The warranty covers defects of material for two years from the date of delivery.",
    "Spare filters, seals and fuses are kept in the service kit that comes with the unit.",
    "Never bypass a safety switch, not even for a short test.",
    "The settings are stored when the unit is switched off and restored at the next start.",
    "A technician checks the wiring, the earth connection and the cable glands once a year.",
    "Calibration values are written on the label inside the cover.",
    "Wind, dust and direct sun shorten the life of cables and plastic parts.",
]

# Index terms looked up in the fact sentences (a real index lists terms,
# not questions: it matches many query words and answers none).
INDEX_TERMS = ["alarm", "antenna", "battery", "bearings", "breaker", "cable", "calibration",
               "channel", "charge", "clock", "conductivity", "controller", "firmware", "flange",
               "grease", "humidity", "impeller", "misting", "motor", "priming", "programme",
               "radio", "reset", "rotation", "scan", "seal", "sensor", "squelch", "storage",
               "strainer", "torque", "vent", "water", "wind"]


class ManualDoc(BaseDocTemplate):
    """Records the page of each fact and index term as the PDF is laid out."""

    def __init__(self, path, title):
        super().__init__(str(path), pagesize=A4, leftMargin=22 * mm, rightMargin=22 * mm,
                         topMargin=24 * mm, bottomMargin=22 * mm, invariant=1, title=title)
        self.manual_title, self.chapter = title, ""
        self.fact_pages, self.term_pages = {}, {}
        frame = Frame(self.leftMargin, self.bottomMargin, self.width, self.height, id="body")
        self.addPageTemplates([PageTemplate("page", [frame], onPage=self.furniture)])

    def furniture(self, canvas, doc):
        if doc.page == 1:
            return
        canvas.saveState()
        canvas.setFont("Helvetica", 8)
        top = A4[1] - 14 * mm
        canvas.drawString(self.leftMargin, top, self.manual_title)
        canvas.drawRightString(A4[0] - self.rightMargin, top, self.chapter)
        canvas.drawCentredString(A4[0] / 2, 12 * mm, f"Page {doc.page}")
        canvas.restoreState()

    def afterFlowable(self, flowable):
        chapter = getattr(flowable, "chapter", None)
        if chapter:
            self.chapter = chapter
        fact = getattr(flowable, "fact", None)
        if fact:
            self.fact_pages[fact] = self.page
        text = getattr(flowable, "index_text", "")
        for term in INDEX_TERMS:
            if term in text:
                self.term_pages.setdefault(term, set()).add(self.page)


def tagged(flowable, **attrs):
    for k, v in attrs.items():
        setattr(flowable, k, v)
    return flowable


def story(title, chapters, rng, index_pages):
    out = [Spacer(1, 60 * mm), Paragraph(title, TITLE),
           Paragraph("Read this manual before installing or operating the equipment.", BODY),
           PageBreak()]
    questions = []
    for chapter, sections, table in chapters:
        out.append(tagged(Paragraph(chapter, H1), chapter=chapter))
        for section, paragraphs in sections:
            out.append(Paragraph(section, H2))
            for _ in range(2):
                out.append(Paragraph(" ".join(rng.sample(FILLER, 4)), BODY))
            for p in paragraphs:
                if p[0] == "fact":
                    _, fact, text, question = p
                    questions.append((fact, question))
                    out.append(tagged(Paragraph(text, BODY), fact=fact, index_text=text.lower()))
                elif p[0] == "code":
                    out.append(Preformatted(p[1], CODE))
            for _ in range(2):
                out.append(Paragraph(" ".join(rng.sample(FILLER, 5)), BODY))
        if table:
            rows, facts = [], []
            for row in table:
                if isinstance(row[0], tuple):
                    _, fact, question = row[0]
                    label, value = row[1].rsplit(" ", 1) if row[1][-1].isdigit() else (row[1], "")
                    questions.append((fact, question))
                    facts.append(fact)
                    row = [label, value or row[1], row[2]] if value else [row[1], row[2], ""]
                rows.append(row)
            t = Table(rows, hAlign="LEFT", colWidths=[60 * mm, 40 * mm, 40 * mm])
            t.setStyle(TableStyle([("GRID", (0, 0), (-1, -1), 0.5, "black"),
                                   ("FONT", (0, 0), (-1, 0), "Helvetica-Bold"),
                                   ("FONT", (0, 1), (-1, -1), "Helvetica"),
                                   ("FONTSIZE", (0, 0), (-1, -1), 9)]))
            # Kept whole on one page: the page of its answering row is known.
            out.append(KeepTogether([Spacer(1, 3 * mm), tagged(t, fact=facts[0] if facts else None),
                                     Spacer(1, 3 * mm)]))
    out.append(PageBreak())
    out.append(tagged(Paragraph("Index", H1), chapter="Index"))
    for term in INDEX_TERMS:
        pages = index_pages.get(term)
        if pages:
            out.append(Paragraph(f"{term} .......... {', '.join(map(str, sorted(pages)))}", INDEX))
    return out, questions


def write_manual(name, out_dir):
    """Writes one manual; answers [(fact, question, page)]."""
    title, chapters = MANUALS[name]
    path = pathlib.Path(out_dir) / f"{name}.pdf"
    index_pages = {}
    for _ in range(2):  # the second pass prints the index the first one found
        doc = ManualDoc(path, title)
        flowables, questions = story(title, chapters, random.Random(name), index_pages)
        doc.build(flowables)
        index_pages = doc.term_pages
    return [(fact, question, doc.fact_pages[fact]) for fact, question in questions]


def write_manuals(out_dir):
    """Writes every manual into `out_dir`; answers the question set."""
    os.makedirs(out_dir, exist_ok=True)
    out = []
    for name in MANUALS:
        for fact, question, page in write_manual(name, out_dir):
            out.append({"id": fact, "question": question, "file": f"{name}.pdf", "page": page})
    return out


def main(argv):
    if not argv or argv[0].startswith("-"):
        print(__doc__.strip().splitlines()[-4].strip(), file=sys.stderr)
        print("usage: make_manuals.py OUT_DIR [--write-questions]", file=sys.stderr)
        return 2
    questions = write_manuals(argv[0])
    text = json.dumps(questions, indent=1) + "\n"
    if "--write-questions" in argv[1:]:
        QUESTIONS.write_text(text)
    print(text, end="")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
