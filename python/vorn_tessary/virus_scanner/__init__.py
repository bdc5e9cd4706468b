"""Virus scanners."""
from vorn_tessary.virus_scanner.base_virus_scanner import BaseVirusScanner

__all__ = ["BaseVirusScanner"]
