/*
 * Sends each popup through one replaceable function shared by the whole process, and falls back to
 * QMenu::exec, which blocks until the menu closes.
 */
#include "MBMenuPresenter.h"

#include <QMenu>

namespace {

MBMenuPresenter::Presenter &installed()
{
    static MBMenuPresenter::Presenter presenter;
    return presenter;
}

} // namespace

QAction *MBMenuPresenter::popUp(QMenu &menu, const QPoint &globalTopLeft)
{
    if (installed())
        return installed()(menu, globalTopLeft);
    return menu.exec(globalTopLeft);
}

void MBMenuPresenter::setPresenter(Presenter presenter)
{
    installed() = std::move(presenter);
}
