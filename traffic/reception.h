#pragma once
// Taking in what arrives: every waiting byte read as one chunk, shown as characters in
// Txt_RX_A and as code text in Txt_RX, and logged as a receive trace entry. Nothing is
// parsed or answered.

#include "traffic/transmission.h"

#include <QByteArray>
#include <QByteArrayView>

// CR LF "Dati ricevuti : " count CR LF "RX->" then "," and a hex byte per byte, CR LF;
// appended to `out`.
void AppendReceiveTraceEntry(QByteArrayView chunk, QByteArray &out);

// One chunk as it arrived: its characters, its code text and its trace entry.
void ShowReceivedChunk(QByteArrayView chunk, TextField &Txt_RX, TextField &Txt_RX_A, TextField &Text_debug);

// The port's received-data notification.
void MSComm1_OnComm(TrafficFields &fields);
