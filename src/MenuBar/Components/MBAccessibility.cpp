#include "MBAccessibility.h"

#include "MBCheckbox.h"
#include "MBRadioButton.h"
#include "MBStatTile.h"
#include "MBSymbolView.h"

#include <QAccessibleWidget>

namespace {

class ToggleAccessible : public QAccessibleWidget
{
public:
    ToggleAccessible(MBToggle *toggle, QAccessible::Role role)
        : QAccessibleWidget(toggle, role)
    { }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = static_cast<MBToggle *>(widget())->isOn();
        return state;
    }
};

class StatTileAccessible : public QAccessibleWidget
{
public:
    explicit StatTileAccessible(MBStatTile *tile)
        : QAccessibleWidget(tile)
    { }

    QAccessible::Role role() const override
    {
        return static_cast<MBStatTile *>(widget())->isInteractive() ? QAccessible::Button : QAccessible::StaticText;
    }
};

QAccessibleInterface *kitInterface(const QString &className, QObject *object)
{
    if (className == QLatin1String("MBCheckbox"))
        return new ToggleAccessible(static_cast<MBCheckbox *>(object), QAccessible::CheckBox);
    if (className == QLatin1String("MBRadioButton"))
        return new ToggleAccessible(static_cast<MBRadioButton *>(object), QAccessible::RadioButton);
    if (className == QLatin1String("MBStatTile"))
        return new StatTileAccessible(static_cast<MBStatTile *>(object));
    if (className == QLatin1String("MBSymbolView"))
        return new QAccessibleWidget(static_cast<MBSymbolView *>(object), QAccessible::Graphic);
    return nullptr;
}

} // namespace

namespace MBAccessibility {

void install()
{
    static const bool installed = [] {
        QAccessible::installFactory(kitInterface);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace MBAccessibility
