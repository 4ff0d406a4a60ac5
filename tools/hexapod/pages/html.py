"""The pages' HTML: templates whose every value is escaped by one rule
(html.escape, quotes too) unless it is Markup, HTML made already (by a
template, or a page part of the tools' own)."""

import html
import string
from urllib.parse import quote


class Markup(str):
    """text that is HTML already: a template puts it in as it is"""


def escape(value):
    """value as HTML text: Markup as it is, anything else escaped"""
    return value if isinstance(value, Markup) else Markup(html.escape(str(value), quote=True))


class Template(string.Template):
    """a page part with $names, each value escaped (escape) as it goes in"""

    def render(self, **values):
        return Markup(self.substitute({k: escape(v) for k, v in values.items()}))


def href(name):
    """a file beside the page, as a relative URL, escaped"""
    return escape(quote(name))


# the head of a page and its heading: $title, the page's own $style (Markup)
PAGE_TOP = Template('<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n'
                    "<title>$title</title>\n<style>$style</style>\n</head>\n<body>\n<h1>$title</h1>")
PAGE_END = Markup("</body>\n</html>\n")
# a part of a page not shown, and why
NOTE = Template('<p class="note">Not shown: $text</p>')
# a figure beside the page: its file's $src (as a name; quoted here), $caption and $width
_FIGURE = Template('<figure><img src="$src" alt="$caption" width="$width"><figcaption>$caption</figcaption></figure>')
# a measure of a table: $text, its $value and $unit
MEASURE_ROW = Template('<tr><td>$text</td><td class="num">$value</td><td>$unit</td></tr>')


def figure(name, caption, width):
    return _FIGURE.render(src=quote(name), caption=caption, width=width)
