#include "app/gui/licenses.h"

#include <QtGlobal>

#include <fmt/format.h>

namespace tarnwick {

const std::string_view tarnwick_license = R"TXT(MIT License

Copyright (c) 2026 The Tarnwick developers

Permission is hereby granted, free of charge, to any person obtaining a copy
of this software and associated documentation files (the "Software"), to deal
in the Software without restriction, including without limitation the rights
to use, copy, modify, merge, publish, distribute, sublicense, and/or sell
copies of the Software, and to permit persons to whom the Software is
furnished to do so, subject to the following conditions:

The above copyright notice and this permission notice shall be included in all
copies or substantial portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,
FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE
AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER
LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,
OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE
SOFTWARE.
)TXT";

const std::string_view libraries_license = R"TXT(Tarnwick links the libraries below. Each keeps its own licence; their
notices follow. On Debian systems the full texts are also in
/usr/share/doc/<package>/copyright.

========================================================================
ISA-L (Intel Intelligent Storage Acceleration Library) - inflates
gzip-compressed captures, checks frame check sequences and deflates
the parts of the XLSX report
Licence: BSD 3-Clause

Copyright 2011-2019, Intel Corporation.

Redistribution and use in source and binary forms, with or without
modification, are permitted provided that the following conditions
are met:

  * Redistributions of source code must retain the above copyright
    notice, this list of conditions and the following disclaimer.
  * Redistributions in binary form must reproduce the above copyright
    notice, this list of conditions and the following disclaimer in
    the documentation and/or other materials provided with the
    distribution.
  * Neither the name of Intel Corporation nor the names of its
    contributors may be used to endorse or promote products derived
    from this software without specific prior written permission.

THIS SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS AND CONTRIBUTORS
"AS IS" AND ANY EXPRESS OR IMPLIED WARRANTIES, INCLUDING, BUT NOT
LIMITED TO, THE IMPLIED WARRANTIES OF MERCHANTABILITY AND FITNESS FOR
A PARTICULAR PURPOSE ARE DISCLAIMED. IN NO EVENT SHALL THE COPYRIGHT
OWNER OR CONTRIBUTORS BE LIABLE FOR ANY DIRECT, INDIRECT, INCIDENTAL,
SPECIAL, EXEMPLARY, OR CONSEQUENTIAL DAMAGES (INCLUDING, BUT NOT
LIMITED TO, PROCUREMENT OF SUBSTITUTE GOODS OR SERVICES; LOSS OF USE,
DATA, OR PROFITS; OR BUSINESS INTERRUPTION) HOWEVER CAUSED AND ON ANY
THEORY OF LIABILITY, WHETHER IN CONTRACT, STRICT LIABILITY, OR TORT
(INCLUDING NEGLIGENCE OR OTHERWISE) ARISING IN ANY WAY OUT OF THE USE
OF THIS SOFTWARE, EVEN IF ADVISED OF THE POSSIBILITY OF SUCH DAMAGE.

========================================================================
zlib - reads OmniPeek captures (plain or gzip)
Licence: zlib

Copyright (C) 1995-2022 Jean-loup Gailly and Mark Adler

This software is provided 'as-is', without any express or implied
warranty. In no event will the authors be held liable for any damages
arising from the use of this software.

Permission is granted to anyone to use this software for any purpose,
including commercial applications, and to alter it and redistribute it
freely, subject to the following restrictions:

  1. The origin of this software must not be misrepresented; you must
     not claim that you wrote the original software. If you use this
     software in a product, an acknowledgment in the product
     documentation would be appreciated but is not required.
  2. Altered source versions must be plainly marked as such, and must
     not be misrepresented as being the original software.
  3. This notice may not be removed or altered from any source
     distribution.

========================================================================
Also linked, each under its own permissive or open licence:

  OpenSSL libcrypto (SHA-256)         Apache License 2.0
  pugixml (XML of OmniPeek files)     MIT, Copyright Arseny Kapoulkine
  {fmt} (text formatting)             MIT, with an exception for binary
                                      forms; Copyright Victor Zverovich
  tsl::ordered_map                    MIT, Copyright Thibaut Goetghebuer-Planchon
  nlohmann/json (the JSON document)   MIT, Copyright Niels Lohmann
)TXT";

std::string qt_license() {
  return fmt::format(R"TXT(This window is drawn with Qt {}.

Qt is Copyright (C) The Qt Company Ltd. and other contributors.

Tarnwick uses Qt under the GNU Lesser General Public License version 3
(LGPLv3), as published by the Free Software Foundation. Qt is linked
dynamically: you may replace the Qt libraries the program loads with a
modified version of your own, and you may obtain the source code of Qt
from https://download.qt.io/ or from your distribution's source
packages.

Qt is distributed in the hope that it will be useful, but WITHOUT ANY
WARRANTY; without even the implied warranty of MERCHANTABILITY or
FITNESS FOR A PARTICULAR PURPOSE. See the GNU Lesser General Public
License for more details.

The full text of the LGPLv3 is at https://www.gnu.org/licenses/lgpl-3.0.html
and, on Debian systems, in /usr/share/common-licenses/LGPL-3 (which
builds on the GNU General Public License version 3,
/usr/share/common-licenses/GPL-3).
)TXT",
                     qVersion());
}

}  // namespace tarnwick
