"""icdo3to2: ICD-O-3 to ICD-O-2 conversion of tumour codes, with the program's own tables.

convert_codes(site, histology, behaviour) converts whole columns of codes at
once (a pandas.DataFrame back); convert_file(input, output, ...) converts a
registry file as the command line's `icdo3to2 convert` does.
"""

from . import _core
from ._codes import Conversion, ExplainedConversion, convert_codes
from ._files import ConversionError, Report, convert_file

__version__ = _core.version
__all__ = ["Conversion", "ConversionError", "ExplainedConversion", "Report", "convert_codes",
           "convert_file", "__version__"]
