/*
 * Pairs a direction with the fraction done, or stands for no transfer at all. Values come from the
 * static factories or the default constructor, as the one that takes a fraction is private.
 */
#pragma once

#include <QMetaType>

#include <optional>

// The progress of a manual upload or download.
class MBSyncProgress
{
public:
    enum class Kind { upload, download };
    // Kind names a real direction for progress(); Case adds the state without a transfer.
    enum class Case { upload, download, none };

    static MBSyncProgress upload(double fraction) { return MBSyncProgress(Case::upload, fraction); }
    static MBSyncProgress download(double fraction) { return MBSyncProgress(Case::download, fraction); }
    static MBSyncProgress none() { return MBSyncProgress(Case::none, 0.0); }
    static MBSyncProgress progress(Kind kind, double fraction)
    {
        return kind == Kind::upload ? upload(fraction) : download(fraction);
    }

    MBSyncProgress()
        : MBSyncProgress(Case::none, 0.0)
    { }

    Case kind() const { return m_case; }
    // The fraction done; none for none.
    std::optional<double> value() const { return m_case == Case::none ? std::nullopt : std::optional(m_fraction); }

    // Fractions compare as doubles, so a NaN fraction equals nothing.
    bool operator==(const MBSyncProgress &other) const
    {
        // Two none values are equal without a look at their fractions.
        return m_case == other.m_case && (m_case == Case::none || m_fraction == other.m_fraction);
    }

private:
    MBSyncProgress(Case kind, double fraction)
        : m_case(kind)
        , m_fraction(fraction)
    { }

    Case m_case;
    double m_fraction;
};

// Lets the value be stored in a QVariant.
Q_DECLARE_METATYPE(MBSyncProgress)
