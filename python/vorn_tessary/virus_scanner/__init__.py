"""Virus scanners."""
from vorn_tessary.virus_scanner.base_virus_scanner import BaseVirusScanner
from vorn_tessary.virus_scanner.clamav_virus_scanner import ClamAVMode, ClamAVVirusScanner
from vorn_tessary.virus_scanner.exceptions import MaliciousSourceError

__all__ = ["BaseVirusScanner", "ClamAVMode", "ClamAVVirusScanner", "MaliciousSourceError"]
