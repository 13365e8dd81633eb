// The object roots of the platform layer: TObject (a class name), TPersistent
// (the copy protocol Assign/AssignTo) and TComponent (owner, name, state).
#pragma once

#include <string>

namespace orvuzip {

class TFiler;

class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject();

    virtual const char* ClassName() const;
};

class TPersistent : public TObject {
public:
    const char* ClassName() const override;

    // Copies Source into this object. The base asks Source to copy itself
    // (AssignTo); when nothing can, EConvertError "Cannot assign a %s to a %s".
    virtual void Assign(const TPersistent* Source);

    // Copies this object into Dest. The base raises the assignment error.
    virtual void AssignTo(TPersistent* Dest) const;

    // Declares the properties stored through the filer; the base has none.
    virtual void DefineProperties(TFiler& Filer);

protected:
    [[noreturn]] void AssignError(const TPersistent* Source) const;
};

enum TComponentStateFlag : unsigned {
    csLoading = 1u << 0,
    csDesigning = 1u << 4,
    csDestroying = 1u << 3,
};

// A component: a persistent object with an owner and a name. The owner is a
// plain reference; whoever creates a component owns and destroys it.
class TComponent : public TPersistent {
public:
    explicit TComponent(TComponent* AOwner);
    const char* ClassName() const override;

    // Called once the component's stored settings were read; clears csLoading.
    virtual void Loaded();

    TComponent* Owner() const { return owner_; }

    std::string Name;
    unsigned ComponentState = 0;

private:
    TComponent* owner_;
};

}  // namespace orvuzip
