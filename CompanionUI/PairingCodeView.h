#pragma once

#include "CompanionUI/MacTile.h"

#include <optional>
#include <string>
#include <utility>

class QVBoxLayout;

namespace vellox::companion {

class KitLabel;
class MacCode;

// While a pairing window is open: the QR code to scan at the left (when there is a QR text that
// encodes), and the instruction, the code to type and, after wrong codes, how many remain.
// What cannot work now with the code (the data folder away) may be said at the head of the text
// column, before the instruction: for a window whose rows saying it elsewhere do not fit in sight
// with the code. Its words are a stop to read and copy, ringed when the keyboard is on them.
class PairingCodeView : public MacTile {
public:
    PairingCodeView(const std::string& code, const std::optional<std::string>& qrText,
                    std::optional<int> attemptsLeft, QWidget* parent = nullptr);

    QWidget* qrView() const { return qr_; }
    MacCode* codeView() const { return code_; }
    KitLabel* remark() const { return remark_; }

    // The words the notice would say, under their title (a failure's dot before it); none clears
    // and hides it. Kept hidden until the window shows it.
    void setNotice(const std::optional<std::pair<QString, QString>>& notice);
    // Named PairingReveal::besideCodeName(); null until a notice was set.
    QWidget* notice() const { return notice_; }
    KitLabel* noticeText() const { return noticeText_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QVBoxLayout* column_ = nullptr;
    QWidget* qr_ = nullptr;
    MacCode* code_ = nullptr;
    KitLabel* remark_ = nullptr;
    QWidget* notice_ = nullptr;
    KitLabel* noticeTitle_ = nullptr;
    KitLabel* noticeText_ = nullptr;
};

}  // namespace vellox::companion
