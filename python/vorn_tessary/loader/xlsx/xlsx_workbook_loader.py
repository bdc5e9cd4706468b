"""XLSXWorkbookLoader, the extensions it accepts and the cap on a sheet's
cells."""
from vorn_tessary._native import loader_xlsx as _xlsx

XLSXWorkbookLoader = _xlsx.XLSXWorkbookLoader
XLSX_VARIANTS = list(_xlsx.XLSX_VARIANTS)
max_sheet_cells = _xlsx.max_sheet_cells
set_max_sheet_cells = _xlsx.set_max_sheet_cells

__all__ = ["XLSXWorkbookLoader"]
