#ifndef SPONSORLINK_H
#define SPONSORLINK_H

#include <QLabel>

// The "赞助" link, which the keyboard reaches too: one stop of the Tab chain, its link shown
// selected while it has the focus, and opened with Enter, keypad Enter or Space as with a click.
class SponsorLink : public QLabel
{
    Q_OBJECT

public:
    explicit SponsorLink(QWidget *parent);

protected:
    void focusInEvent(QFocusEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent *event) override;
};

#endif // SPONSORLINK_H
