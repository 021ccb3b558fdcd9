#pragma once
// The port selector (Combo1): an editable selector of port numbers that knows the machine.
// Its list keeps the entries it was given (1 to 6 at start-up); each time it opens it also
// lists the serial devices present, by their port number, with the device and what the
// system says it is beside the number ("33   /dev/ttyUSB0 — FT232R USB UART"), in a list
// wider than the selector. Choosing one puts only its number into the field. Its tooltip
// names the device of the number typed and whether it is present.
//
// No Q_OBJECT: it adds no signals, slots or properties, and stays a QComboBox to whatever
// asks its class.

#include "serial/platform.h"
#include "serial/serialdevices.h"

#include <QComboBox>

class PortSelector : public QComboBox
{
public:
    // `devices` is the port table the window's port uses; `present` lists the devices
    // on the machine (by default those of `devices` whose nodes exist, PresentSerialDevices).
    explicit PortSelector(QWidget *parent = nullptr, PortDeviceTable devices = PortDeviceName,
                          SerialDeviceList present = {});

    void setPortTable(PortDeviceTable devices);
    void setPresentDevices(SerialDeviceList present);

    // What the tooltip says about the text in the field now.
    QString portDescription() const;

    // The devices present, as the list shows them below the entries given to it.
    void showPopup() override;

    // The text of a device's row in the list; numberWidth digits are given to the number.
    static QString DeviceRowText(int number, const SerialDevice &device, int numberWidth);

protected:
    bool event(QEvent *event) override;

private:
    void listPresentDevices();
    void widenPopup();

    PortDeviceTable devices_;
    SerialDeviceList present_;
};
