/* Stand-ins for the scripts pkgdown's pages load from content delivery
 * networks (headroom, bootstrap-toc, clipboard.js, mark.js, fuse.js,
 * autocomplete.js), so the pages work read from disk or an offline server:
 * the navbar stays put, "On this page" lists the page's sections, copying
 * and search are left out.  site/offline.py puts this script in their place. */
(function ($) {
  $.fn.headroom = function () { return this; };
  $.fn.autocomplete = function () { return this; };
  window.ClipboardJS = { isSupported: function () { return false; } };
  window.Mark = function () { this.mark = function () {}; this.unmark = function () {}; };
  window.Fuse = function () { this.search = function () { return []; }; };
  // The table of contents: one entry per h2 with its h3 under it, linking
  // to the heading's id or its section's (an id is made where neither has one).
  window.Toc = {
    init: function (options) {
      var $nav = options.$nav, used = {};
      if (!$nav || !$nav.length) return;
      var $top = $('<ul class="nav nav-pills flex-column"></ul>'), $sub = null;
      options.$scope.filter('h2, h3').each(function () {
        var el = this, id = el.id || (el.parentNode && el.parentNode.id);
        if (!id) {
          id = $(el).text().trim().toLowerCase().replace(/[^a-z0-9]+/g, '-');
          while (used[id] || document.getElementById(id)) id += '-';
          el.id = id;
        }
        used[id] = true;
        var $li = $('<li class="nav-item"></li>').append(
          $('<a class="nav-link"></a>').attr('href', '#' + id).text($(el).text().trim()));
        if (el.tagName === 'H2' || !$sub) {
          $top.append($li);
          $sub = $('<ul class="nav nav-pills flex-column"></ul>').appendTo($li);
        } else {
          $sub.append($li);
        }
      });
      $top.find('ul:empty').remove();
      $nav.append($top);
    }
  };
})(jQuery);
