// The filer through which a persistent object declares the properties it
// stores beyond its published ones. Only binary properties exist here: the
// object hands over a reader and a writer for its bytes, and whether it has
// any to store.
#pragma once

#include <functional>
#include <string>

namespace orvuzip {

class TStream;

using TStreamProc = std::function<void(TStream& Stream)>;

class TFiler {
public:
    TFiler() = default;
    TFiler(const TFiler&) = delete;
    TFiler& operator=(const TFiler&) = delete;
    virtual ~TFiler() = default;

    // A reading filer calls ReadData with the property's stored bytes; a
    // writing filer calls WriteData when HasData is true and stores nothing
    // otherwise.
    virtual void DefineBinaryProperty(const std::string& Name, const TStreamProc& ReadData,
                                      const TStreamProc& WriteData, bool HasData) = 0;
};

}  // namespace orvuzip
