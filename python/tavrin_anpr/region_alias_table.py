"""Region names to the six API region codes and to the reader's internal region codes."""
from ._native import normalize_region_alias, to_api_region, to_internal_region

__all__ = ["normalize_region_alias", "to_internal_region", "to_api_region"]
