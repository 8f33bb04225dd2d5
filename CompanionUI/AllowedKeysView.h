#pragma once

#include "CompanionUI/MacRows.h"
#include "CompanionUI/Presentation/PermissionsPageState.h"

#include <QWidget>

#include <functional>

namespace vellox::companion {

// What the key-request row and the allowed-keys block ask of the app. Any left empty does
// nothing.
struct AllowedKeysActions {
    std::function<void(KeyChord)> allowRequestedKey;
    std::function<void(KeyChord)> dismissKeyRequest;
    std::function<void(KeyChord)> removeAllowedKey;
};

// The key-cap label of one chord: a capsule 28 high, at least 40 wide, on the raised fill.
class MacKeyCap : public QWidget {
public:
    explicit MacKeyCap(const QString& text, QWidget* parent = nullptr);

    QString text() const { return text_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
};

// The question about the chord the iPad asked to press, with "Allow" and "Not now".
class KeyRequestRow : public MacTitleRow {
public:
    KeyRequestRow(KeyChord chord, const AllowedKeysActions& actions, QWidget* parent = nullptr);
};

// The chords the iPad may press, each with a remove button, under the pending question and the
// always-allowed pair.
class AllowedKeysBlock : public QWidget {
public:
    AllowedKeysBlock(const AllowedKeys& allowed, const KeyRequest& request,
                     AllowedKeysActions actions, QWidget* parent = nullptr);
};

}  // namespace vellox::companion
