/*
 * Supplies the default behaviour of the object roots. Assign lets the source do the copying
 * through AssignTo, and the base AssignTo hands the failure back to the target, so a pair of
 * classes with no copy of their own ends in EConvertError.
 */
#include "platform/Persistent.h"

#include "platform/Exceptions.h"
#include "platform/Format.h"

namespace orvuzip {

TObject::~TObject() = default;
const char* TObject::ClassName() const { return "TObject"; }

const char* TPersistent::ClassName() const { return "TPersistent"; }

void TPersistent::Assign(const TPersistent* Source) {
    if (Source != nullptr) Source->AssignTo(this);
    else AssignError(nullptr);
}

void TPersistent::AssignTo(TPersistent* Dest) const { Dest->AssignError(this); }

void TPersistent::DefineProperties(TFiler&) {}

// A null Source is named "nil": assigning null to a plain TPersistent gives "Cannot assign a nil
// to a TPersistent".
void TPersistent::AssignError(const TPersistent* Source) const {
    throw EConvertError(Format("Cannot assign a %s to a %s",
                               {Source ? Source->ClassName() : "nil", ClassName()}));
}

TComponent::TComponent(TComponent* AOwner) : owner_(AOwner) {}
const char* TComponent::ClassName() const { return "TComponent"; }
void TComponent::Loaded() { ComponentState &= ~static_cast<unsigned>(csLoading); }

}  // namespace orvuzip
