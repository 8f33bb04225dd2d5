#pragma once

#include "CompanionUI/MacTile.h"

#include <optional>
#include <string>

namespace vellox::companion {

class KitLabel;
class MacCode;

// While a pairing window is open: the QR code to scan at the left (when there is a QR text that
// encodes), and the instruction, the code to type and, after wrong codes, how many remain.
class PairingCodeView : public MacTile {
public:
    PairingCodeView(const std::string& code, const std::optional<std::string>& qrText,
                    std::optional<int> attemptsLeft, QWidget* parent = nullptr);

    QWidget* qrView() const { return qr_; }
    MacCode* codeView() const { return code_; }
    KitLabel* remark() const { return remark_; }

private:
    QWidget* qr_ = nullptr;
    MacCode* code_ = nullptr;
    KitLabel* remark_ = nullptr;
};

}  // namespace vellox::companion
