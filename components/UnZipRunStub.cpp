// Stands in for the extraction run until it joins this branch; delete this
// file then.
#include "components/ZipReader.h"

namespace orvuzip {

int TZipReader::UnZipSelected(TStream*) { return 0; }

}  // namespace orvuzip
