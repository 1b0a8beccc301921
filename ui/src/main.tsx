// SPDX-License-Identifier: GPL-3.0-or-later
import { render } from 'preact';
import { App } from './app';
import { keepRoomForFocusRings } from './focus_room';
import './styles.css';

keepRoomForFocusRings();
render(<App />, document.getElementById('root')!);
