"""XLSXWorkbookLoader and the extensions it accepts."""
from vorn_tessary._native import loader_xlsx as _xlsx

XLSXWorkbookLoader = _xlsx.XLSXWorkbookLoader
XLSX_VARIANTS = list(_xlsx.XLSX_VARIANTS)

__all__ = ["XLSXWorkbookLoader"]
