/*
 * Cuts received bytes into lines with the framer and hands each line that decodes as a ZLV
 * telegram to one handler.
 */
#include "Tessora/core/ZLVEmpfang.h"

#include "Tessora/core/Interlocking.h"

#include <utility>

namespace tessora {

ZLVEmpfang::ZLVEmpfang(Handler handler) : handler_(std::move(handler)) {}

// The lambda keeps a reference, so s must outlive this object.
ZLVEmpfang::ZLVEmpfang(Interlocking& s)
    : handler_([&s](const telegram::ZlvFields& f) { s.Verteile(false, f.Vorsatz, f.Typ, f.ZugNr, f.Adresse); })
{
}

void ZLVEmpfang::empfange(std::string_view bytes)
{
    framer_.feed(telegram::Format::Neu, bytes, [this](std::string_view zeile, std::string_view) {
        if (auto felder = telegram::EmpfangeZLV(zeile); felder && handler_)
            handler_(*felder);
    });
}

void ZLVEmpfang::neueVerbindung() { framer_.reset(); }

}  // namespace tessora
