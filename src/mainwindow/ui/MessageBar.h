#pragma once

#include <QFrame>

#include <functional>

class QLayout;
class QLabel;
class QPushButton;

// A warning across the top of a window: an icon, a text that wraps, and the buttons that
// answer it. It stays until its owner hides it; nothing in it is modal.
class MessageBar final : public QFrame
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MessageBar)

public:
    // trailing: the buttons right of the text (one short answer); below: on rows of their own
    // under the text, wrapping as the window narrows, so that several long labels leave the
    // text its whole width.
    enum class ButtonPlacement { trailing, below };

    MessageBar(const QString &accessibleName, ButtonPlacement placement, QWidget *parent = nullptr);

    QString text() const;
    void setText(const QString &text);
    QLabel *label() const { return m_label; }

    // A warning by default; plain news (changes received, a data file written again) shows
    // the information icon instead.
    void setWarning(bool warning);

    // The button's accessible name is its label.
    QPushButton *addButton(const QString &text, std::function<void()> action);

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_icon = nullptr;
    QLabel *m_label = nullptr;
    QLayout *m_buttons = nullptr;
};
